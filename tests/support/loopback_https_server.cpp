#include "tests/support/loopback_https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <optional>
#include <stdexcept>

#include <openssl/ssl.h>

namespace keystead::test {

namespace {

constexpr std::size_t kMaxHead = 65536;

void require(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(what);
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One request with a Content-Length body, or nothing when the client sends none.
std::optional<HttpRequest> readRequest(SSL *ssl)
{
    std::string data;
    char chunk[4096];
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHead)
            return std::nullopt;
        const int got = SSL_read(ssl, chunk, sizeof chunk);
        if (got <= 0)
            return std::nullopt;
        data.append(chunk, static_cast<std::size_t>(got));
    }
    HttpRequest request;
    std::size_t lineStart = data.find("\r\n") + 2;
    const std::string requestLine = data.substr(0, lineStart - 2);
    request.method = requestLine.substr(0, requestLine.find(' '));
    request.target = requestLine.substr(request.method.size() + 1, requestLine.rfind(' ') - request.method.size() - 1);
    while (lineStart < headEnd) {
        const std::size_t lineEnd = data.find("\r\n", lineStart);
        const std::string line = data.substr(lineStart, lineEnd - lineStart);
        const std::size_t colon = line.find(':');
        request.headers[lowered(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
        lineStart = lineEnd + 2;
    }
    const std::size_t length =
        std::stoul(request.header("content-length").empty() ? "0" : request.header("content-length"));
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
        const int got = SSL_read(ssl, chunk, sizeof chunk);
        if (got <= 0)
            return std::nullopt;
        request.body.append(chunk, static_cast<std::size_t>(got));
    }
    return request;
}

void setSocketLimits(int fd)
{
    // Nothing the server waits for may outlast this, whatever the client does.
    const timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

} // namespace

std::string HttpRequest::header(const std::string &lowerName) const
{
    const auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

bool ServerConnection::send(std::string_view bytes)
{
    return bytes.empty() ||
           SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

bool ServerConnection::sendOutsideTls(std::string_view bytes)
{
    return ::send(SSL_get_fd(m_ssl), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void ServerConnection::waitForClose()
{
    char chunk[4096];
    while (SSL_read(m_ssl, chunk, sizeof chunk) > 0) {
    }
}

LoopbackHttpsServer::LoopbackHttpsServer(const TestCertificate &certificate, Handler handler, ServerOptions options)
    : m_certificate(certificate), m_handler(std::move(handler)), m_options(std::move(options))
{
    std::signal(SIGPIPE, SIG_IGN); // a client that hangs up must not end the test run
    m_context = SSL_CTX_new(TLS_server_method());
    require(m_context != nullptr, "SSL_CTX_new");
    require(SSL_CTX_use_certificate(m_context, m_certificate.certificate()) == 1 &&
                SSL_CTX_use_PrivateKey(m_context, m_certificate.key()) == 1,
            "server certificate");
    if (m_options.maxTlsVersion != 0)
        require(SSL_CTX_set_max_proto_version(m_context, m_options.maxTlsVersion) == 1, "max version");

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    require(m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                ::listen(m_listener, 8) == 0 &&
                getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) == 0,
            "loopback listener");
    m_port = ntohs(address.sin_port);
    m_wake = eventfd(0, EFD_CLOEXEC);
    require(m_wake >= 0, "eventfd");
    m_thread = std::thread([this] { run(); });
}

LoopbackHttpsServer::~LoopbackHttpsServer()
{
    m_stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(m_wake, &one, sizeof one);
    {
        const std::lock_guard lock(m_mutex);
        if (m_current >= 0)
            ::shutdown(m_current, SHUT_RDWR);
    }
    m_thread.join();
    ::close(m_wake);
    ::close(m_listener);
    SSL_CTX_free(m_context);
}

std::vector<HttpRequest> LoopbackHttpsServer::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

void LoopbackHttpsServer::run()
{
    while (!m_stopping) {
        pollfd entries[2] = {{m_listener, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 || (entries[1].revents & POLLIN) != 0)
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            const std::lock_guard lock(m_mutex);
            m_current = fd;
        }
        if (!m_stopping)
            serve(fd);
        const std::lock_guard lock(m_mutex);
        m_current = -1;
        ::close(fd);
    }
}

void LoopbackHttpsServer::serve(int fd)
{
    setSocketLimits(fd);
    char first;
    if (::recv(fd, &first, 1, MSG_PEEK) != 1)
        return;
    if (m_options.beforeHandshake)
        m_options.beforeHandshake();
    SSL *ssl = SSL_new(m_context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        if (auto request = readRequest(ssl)) {
            {
                const std::lock_guard lock(m_mutex);
                m_requests.push_back(*request);
            }
            ServerConnection connection(ssl);
            m_handler(*request, connection);
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
}

std::string HttpResponse(int status, std::string_view reason,
                         const std::vector<std::pair<std::string, std::string>> &headers, std::string_view body)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + ' ' + std::string(reason) + "\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

} // namespace keystead::test
