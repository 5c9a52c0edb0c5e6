#pragma once

#include "app/wake/datagram_sender.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace brevanta {

// The 32-bit number of a dotted-decimal IPv4 text, or nothing for any other text.
std::optional<std::uint32_t> wakeIpv4Number(const QString &text);
// The dotted-decimal text of a 32-bit IPv4 number.
QString wakeDottedIpv4(std::uint32_t number);

// The 102-byte magic packet for a hardware address "aa:bb:cc:dd:ee:ff" (either case): six 0xFF
// bytes, then the address sixteen times. A malformed, group or all-zero address fails with
// "wake_mac_invalid".
QByteArray wakeMagicPacket(const QString &mac);

// The directed broadcast address of the IPv4 network of `address` and `netmask`, in dotted
// decimal. Fails with "wake_ipv4_required", "wake_netmask_invalid" (zero, not contiguous, or
// fewer than two host addresses) or "wake_address_denied" (0/8, 127/8, 224.0.0.0 and above).
QString wakeBroadcast(const QString &address, const QString &netmask);

// Sends one magic packet for `mac` to port 9 of the broadcast address of the local address's
// network, from that address. The address checks run before any socket opens; a datagram the
// system did not fully take fails with WakeSocketError "Отправка сигнала не подтверждена".
QCoro::Task<> sendWakePacket(QString localAddress, QString netmask, QString mac,
                             DatagramSender &sender = UdpDatagramSender::instance());

} // namespace brevanta
