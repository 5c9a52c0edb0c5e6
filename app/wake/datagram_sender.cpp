/*
 * Sends a datagram through a socket that lives for a single call. The send parses both addresses,
 * then opens, binds and configures the socket before handing the datagram to the system. Any step
 * that fails throws WakeSocketError, and the handle closes the descriptor while the stack unwinds.
 */
#include "app/wake/datagram_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brevanta {

namespace {

[[noreturn]] void throwSystemError(const char *step)
{
    // Call this directly after the failing call, while errno still holds its reason. The text is
    // built before unwinding closes the socket, so close cannot replace that reason.
    throw WakeSocketError(std::string(step) + ": " + std::strerror(errno));
}

sockaddr_in socketAddress(const QString &address, quint16 port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    // Malformed text makes inet_pton return 0 without setting errno, hence a message of its own.
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &result.sin_addr) != 1)
        throw WakeSocketError("not an IPv4 address: " + address.toStdString());
    return result;
}

// Closes the socket on every way out.
class SocketHandle
{
public:
    SocketHandle() : m_descriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        // Throwing here skips the destructor, so close never receives a negative descriptor.
        if (m_descriptor < 0)
            throwSystemError("socket");
    }
    ~SocketHandle() { ::close(m_descriptor); }
    SocketHandle(const SocketHandle &) = delete;
    SocketHandle &operator=(const SocketHandle &) = delete;

    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

} // namespace

qint64 UdpDatagramSender::send(const QString &localAddress, const QString &destination, quint16 port,
                               const QByteArray &datagram)
{
    const sockaddr_in local = socketAddress(localAddress, 0);
    const sockaddr_in target = socketAddress(destination, port);
    SocketHandle socket;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
        throwSystemError("bind");
    const int allow = 1;
    // Without this option Linux refuses a send to a broadcast address.
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &allow, sizeof allow) != 0)
        throwSystemError("setsockopt");
    const ssize_t sent = ::sendto(socket.get(), datagram.constData(), std::size_t(datagram.size()), 0,
                                  reinterpret_cast<const sockaddr *>(&target), sizeof target);
    if (sent < 0)
        throwSystemError("sendto");
    return qint64(sent);
}

UdpDatagramSender &UdpDatagramSender::instance()
{
    static UdpDatagramSender sender;
    return sender;
}

} // namespace brevanta
