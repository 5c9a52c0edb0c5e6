#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>

namespace brevanta {

// A failure of the socket itself (the system's reason, or a datagram it did not fully take).
// Unlike a message failure it carries no text meant for the user as it stands.
class WakeSocketError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Sends one UDP datagram from a local IPv4 address; tests put a recording double in its place.
class DatagramSender
{
public:
    virtual ~DatagramSender() = default;

    // Opens a socket bound to `localAddress`, port 0, allows broadcast on it, sends `datagram`
    // once to `destination`:`port` and closes the socket. Gives the bytes the system accepted;
    // a socket the system refuses fails with WakeSocketError.
    virtual qint64 send(const QString &localAddress, const QString &destination, quint16 port,
                        const QByteArray &datagram) = 0;
};

// The system's sockets.
class UdpDatagramSender final : public DatagramSender
{
public:
    qint64 send(const QString &localAddress, const QString &destination, quint16 port,
                const QByteArray &datagram) override;

    static UdpDatagramSender &instance();
};

} // namespace brevanta
