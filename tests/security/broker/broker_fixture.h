#pragma once

#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "security/broker/provision.h"
#include "security/broker/server.h"
#include "security/broker/wire.h"
#include "security/json_reader.h"
#include "security/json_writer.h"
#include "tests/security/broker/isolated_wake.h"
#include "tests/support/socket_client.h"
#include "tests/support/temp_dir.h"

// A broker directory provisioned for device "dev1" in network "net1", a server opened on
// it in this process, and connections served on one end of a socket pair.
namespace keystead::test {

struct BrokerFixture
{
    brevanta::test::TempDir temp;
    std::filesystem::path dir = temp / "broker";

    BrokerFixture() { Provision(dir, "dev1", "net1"); }

    std::shared_ptr<Server> open(Duration exchangeLimit = kExchangeLimit,
                                 WallClock wallClock = SystemWallClock()) const
    {
        return Server::Open(dir, exchangeLimit, std::move(wallClock), IsolatedWake());
    }
};

// Server::Serve on a thread of its own for one connection; the test talks through client().
class ServedConnection
{
public:
    explicit ServedConnection(const std::shared_ptr<Server> &server)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair failed");
        m_client = std::make_unique<SocketClient>(ends[0]);
        m_thread = std::thread([server, end = ends[1]] { server->Serve(posix::FileHandle(end)); });
    }
    // The client goes first, so that a server still waiting for bytes reads the end.
    ~ServedConnection()
    {
        m_client.reset();
        m_thread.join();
    }
    ServedConnection(const ServedConnection &) = delete;
    ServedConnection &operator=(const ServedConnection &) = delete;

    SocketClient &client() { return *m_client; }

private:
    std::unique_ptr<SocketClient> m_client;
    std::thread m_thread;
};

// Sends the bytes and the end of the stream on a fresh connection, and returns all the
// server wrote before closing. In the sanitized build on a busy machine one answer (a
// membership of 64 signed members) has taken over 20 s; 90 s leaves room for that several times
// over, and only a broker that never answers goes past it.
inline std::string Exchange(const std::shared_ptr<Server> &server, const std::string &bytes)
{
    ServedConnection connection(server);
    connection.client().send(bytes);
    connection.client().finishWriting();
    return connection.client().readUntilClosed(std::chrono::seconds(90));
}

inline std::string RequestLine(const Wire &request)
{
    return Canonical(request) + "\n";
}

inline Wire OpRequest(const std::string &op)
{
    Wire request;
    request.op = op;
    return request;
}

// The members of a one-line reply, or an empty object when nothing came.
inline JsonValue::Object ReplyOf(const std::string &line)
{
    if (line.empty())
        return {};
    return ReadJson(line).asObject();
}

inline std::string RefusalLine(const std::string &code)
{
    return "{\"allowed\":false,\"code\":\"" + code + "\"}\n";
}

} // namespace keystead::test
