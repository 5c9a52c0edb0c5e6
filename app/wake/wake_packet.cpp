/*
 * Turns a hardware address and a local IPv4 network into one Wake-on-LAN datagram and sends it.
 * sendWakePacket first derives the broadcast address, then the payload, and hands both to the
 * sender, so bad input throws before anything is sent. The IPv4 text and number conversions are
 * shared by the subnet arithmetic here and by the pairing of addresses in wake_permission.cpp.
 */
#include "app/wake/wake_packet.h"

#include "app/common/failures.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace brevanta {

namespace {

constexpr quint16 wakePort = 9;
constexpr int addressRepeats = 16;

} // namespace

std::optional<std::uint32_t> wakeIpv4Number(const QString &text)
{
    static const QRegularExpression dotted(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})")));
    const QRegularExpressionMatch match = dotted.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    std::uint32_t number = 0;
    for (int part = 1; part <= 4; ++part) {
        // The pattern admits at most three digits, so the value cannot overflow, and leading zeros
        // are read as decimal: "010" is 10.
        const uint byte = match.captured(part).toUInt();
        if (byte > 255)
            return std::nullopt;
        number = (number << 8) | byte;
    }
    return number;
}

QString wakeDottedIpv4(std::uint32_t number)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(number >> 24)
        .arg((number >> 16) & 0xFF)
        .arg((number >> 8) & 0xFF)
        .arg(number & 0xFF);
}

namespace {

std::uint32_t requiredIpv4(const QString &text)
{
    const std::optional<std::uint32_t> number = wakeIpv4Number(text);
    if (!number)
        throw ValidationFailure(QStringLiteral("wake_ipv4_required"));
    return *number;
}

} // namespace

QByteArray wakeMagicPacket(const QString &mac)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{2}(:[0-9a-fA-F]{2}){5}")));
    if (!pattern.match(mac).hasMatch())
        throw ValidationFailure(QStringLiteral("wake_mac_invalid"));
    QByteArray address;
    for (const QString &pair : mac.split(QLatin1Char(':')))
        address.append(char(pair.toUInt(nullptr, 16)));
    // The lowest bit of the first byte marks a group address, which names no single network card;
    // 01:00:5e:00:00:01 is refused here.
    const bool group = (quint8(address[0]) & 1) != 0;
    if (group || address.count('\0') == address.size())
        throw ValidationFailure(QStringLiteral("wake_mac_invalid"));
    return QByteArray(6, char(0xFF)) + address.repeated(addressRepeats);
}

QString wakeBroadcast(const QString &address, const QString &netmask)
{
    const std::uint32_t a = requiredIpv4(address);
    const std::uint32_t m = requiredIpv4(netmask);
    const std::uint32_t h = ~m;
    if (m == 0 || h < 3 || ((h + 1) & h) != 0)
        throw ValidationFailure(QStringLiteral("wake_netmask_invalid"));
    const std::uint32_t first = a >> 24;
    if (first == 0 || first == 127 || first >= 224)
        throw ValidationFailure(QStringLiteral("wake_address_denied"));
    return wakeDottedIpv4(a | h);
}

QCoro::Task<> sendWakePacket(QString localAddress, QString netmask, QString mac, DatagramSender &sender)
{
    const QString broadcast = wakeBroadcast(localAddress, netmask);
    const QByteArray packet = wakeMagicPacket(mac);
    if (sender.send(localAddress, broadcast, wakePort, packet) < packet.size())
        throw WakeSocketError("Отправка сигнала не подтверждена");
    co_return;
}

} // namespace brevanta
