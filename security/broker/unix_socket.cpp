#include "security/broker/unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace keystead::unix_socket {

namespace {

[[noreturn]] void throwErrno(int error, const char *call)
{
    throw std::system_error(error, std::generic_category(), call);
}

sockaddr_un addressOf(const std::filesystem::path &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string &text = path.native();
    if (text.size() >= sizeof address.sun_path)
        throwErrno(ENAMETOOLONG, "socket path");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

posix::FileHandle streamSocket()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwErrno(errno, "socket");
    return posix::FileHandle(fd);
}

// Waits for the events until the deadline: false once it has passed.
bool waitFor(int fd, short events, const Deadline &deadline)
{
    for (;;) {
        if (deadline.passed())
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, deadline.pollTimeout());
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            throwErrno(errno, "poll");
    }
}

void setSendTimeout(int fd, Duration timeout)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    const timeval value{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0)
        throwErrno(errno, "SO_SNDTIMEO");
}

} // namespace

posix::FileHandle Listen(const std::filesystem::path &path)
{
    const sockaddr_un address = addressOf(path);
    posix::FileHandle socket = streamSocket();
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        throwErrno(errno, "bind");
    if (::listen(socket.fd(), SOMAXCONN) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        throwErrno(error, "listen");
    }
    return socket;
}

posix::FileHandle Connect(const std::filesystem::path &path, Duration timeout)
{
    const sockaddr_un address = addressOf(path);
    posix::FileHandle socket = streamSocket();
    // A blocking connect to a listener whose backlog is full waits at most the send time-out.
    setSendTimeout(socket.fd(), timeout);
    int result;
    do {
        result = ::connect(socket.fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throwErrno(errno == EAGAIN ? ETIMEDOUT : errno, "connect");
    setSendTimeout(socket.fd(), Duration::zero());
    return socket;
}

posix::FileHandle Accept(int listener)
{
    int fd;
    do {
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwErrno(errno, "accept");
    return posix::FileHandle(fd);
}

std::size_t ReceiveSome(int fd, std::span<char> into, const Deadline &deadline)
{
    // Bytes that are there already are taken without a poll; the deadline holds all the same.
    for (;;) {
        if (deadline.passed())
            throwErrno(ETIMEDOUT, "recv");
        const ssize_t got = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        const int error = errno;
        if (error == EAGAIN && !waitFor(fd, POLLIN, deadline))
            throwErrno(ETIMEDOUT, "recv");
        if (error != EAGAIN && error != EINTR)
            throwErrno(error, "recv");
    }
}

void SendAll(int fd, std::string_view bytes, const Deadline &deadline)
{
    while (!bytes.empty()) {
        if (deadline.passed())
            throwErrno(ETIMEDOUT, "send");
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        const int error = errno;
        if (error == EAGAIN && !waitFor(fd, POLLOUT, deadline))
            throwErrno(ETIMEDOUT, "send");
        if (error != EAGAIN && error != EINTR)
            throwErrno(error, "send");
    }
}

} // namespace keystead::unix_socket
