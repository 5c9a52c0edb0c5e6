#include "tests/support/socket_client.h"

#include "tests/support/time_scale.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace keystead::test {

SocketClient::SocketClient(const std::filesystem::path &path)
{
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(m_fd);
        throw std::system_error(error, std::generic_category(), "connect");
    }
}

SocketClient::~SocketClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SocketClient::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void SocketClient::finishWriting()
{
    ::shutdown(m_fd, SHUT_WR);
}

std::size_t SocketClient::receive(std::string &into, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("no answer within the limit");
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[65536];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            return static_cast<std::size_t>(got);
        }
        // A server that closes with unread request bytes resets the connection after its reply.
        if (got == 0 || errno == ECONNRESET)
            return 0;
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "recv");
    }
}

std::string SocketClient::readUntilClosed(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + brevanta::test::scaled(limit);
    std::string all = std::move(m_pending);
    m_pending.clear();
    while (receive(all, deadline) > 0) {
    }
    return all;
}

std::string SocketClient::readLine(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + brevanta::test::scaled(limit);
    for (;;) {
        if (const std::size_t newline = m_pending.find('\n'); newline != std::string::npos) {
            std::string line = m_pending.substr(0, newline + 1);
            m_pending.erase(0, newline + 1);
            return line;
        }
        if (receive(m_pending, deadline) == 0)
            throw std::runtime_error("the connection ended before a whole line");
    }
}

std::string Ask(const std::filesystem::path &socket, std::string_view request, std::chrono::milliseconds limit)
{
    SocketClient client(socket);
    client.send(request);
    return client.readUntilClosed(limit);
}

} // namespace keystead::test
