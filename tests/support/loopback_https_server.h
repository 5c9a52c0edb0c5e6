#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_certificate.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace keystead::test {

struct HttpRequest
{
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string &lowerName) const;
};

// The server's end of one connection, handed to the handler.
class ServerConnection
{
public:
    explicit ServerConnection(SSL *ssl) : m_ssl(ssl) {}
    // False once the client has gone.
    bool send(std::string_view bytes);
    // Writes the bytes on the socket itself, past TLS, as a broken peer would; false once the client has gone.
    bool sendOutsideTls(std::string_view bytes);
    // Returns when the client has closed its end (or after the server's 10 s socket limit).
    void waitForClose();

private:
    SSL *m_ssl;
};

struct ServerOptions
{
    int maxTlsVersion = 0; // 0: the library's highest
    // Runs once the client's first handshake bytes have arrived, before the answer.
    std::function<void()> beforeHandshake;
};

// An HTTPS server on 127.0.0.1 with a free port and a certificate made by the test. It
// serves one connection at a time and reads one request on each, which the handler
// answers through the connection; the connection closes when the handler returns.
class LoopbackHttpsServer
{
public:
    using Handler = std::function<void(const HttpRequest &, ServerConnection &)>;

    LoopbackHttpsServer(const TestCertificate &certificate, Handler handler, ServerOptions options = {});
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer &) = delete;
    LoopbackHttpsServer &operator=(const LoopbackHttpsServer &) = delete;

    std::uint16_t port() const { return m_port; }
    std::vector<HttpRequest> requests() const;

private:
    void run();
    void serve(int fd);

    TestCertificate m_certificate;
    Handler m_handler;
    ServerOptions m_options;
    SSL_CTX *m_context = nullptr;
    int m_listener = -1;
    int m_wake = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    int m_current = -1;
    std::vector<HttpRequest> m_requests;
    std::thread m_thread;
};

// A whole reply with a Content-Length.
std::string HttpResponse(int status, std::string_view reason,
                         const std::vector<std::pair<std::string, std::string>> &headers, std::string_view body);

} // namespace keystead::test
