/*
 * Tests the path of a wake signal from text input to the wire: building the magic packet, working
 * out the directed broadcast address, and sending the result through a DatagramSender. The sending
 * logic is checked against a recording sender that touches no network, while the real UDP sender
 * is checked over loopback with a receiving socket. Refusals are told apart by their message, so
 * the exact error codes are part of what is tested.
 */
#include "app/wake/wake_packet.h"

#include "app/common/failures.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tuple>
#include <utility>
#include <vector>

namespace brevanta {
namespace {

// Turns a refusal into a comparable text. The placeholder returned when nothing is thrown matches
// none of the expected codes, so a missing refusal fails the comparison; exceptions other than
// Failure pass through and fail the test.
QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Failure &failure) {
        return failure.message();
    }
    return QStringLiteral("(no failure)");
}

TEST(WakeMagicPacket, IsSixFfBytesThenTheAddressSixteenTimes)
{
    const QByteArray packet = wakeMagicPacket(QStringLiteral("00:11:22:33:44:55"));
    // 6 leading bytes plus 16 copies of the 6-byte address make 102.
    ASSERT_EQ(packet.size(), 102);
    EXPECT_EQ(packet.first(6), QByteArray(6, char(0xFF)));
    EXPECT_EQ(packet.mid(6), QByteArray::fromHex("001122334455").repeated(16));
    EXPECT_EQ(wakeMagicPacket(QStringLiteral("0a:BB:cc:DD:ee:FF")).mid(6, 6), QByteArray::fromHex("0abbccddeeff"));
}

TEST(WakeMagicPacket, RefusesMalformedGroupAndZeroAddresses)
{
    // The first octet 01 has its lowest bit set, which marks a group address, and the broadcast
    // address has that bit too. The entry ending in a line feed matters because a regular
    // expression ending in $ can match before a final line feed.
    for (const char *mac : {"01:23:45:67:89:AB", "ff:ff:ff:ff:ff:ff", "00:00:00:00:00:00", "00-11-22-33-44-55",
                            "0011.2233.4455", "00:11:22:33:44", "00:11:22:33:44:55:66", "00:11:22:33:44:5g", "00:11:22:33:44:55\n", ""}) {
        EXPECT_EQ(failureOf([&] { wakeMagicPacket(QLatin1String(mac)); }), "wake_mac_invalid") << mac;
    }
}

TEST(WakeBroadcast, IsTheAddressWithEveryHostBitSet)
{
    const std::vector<std::pair<const char *, const char *>> cases{
        {"255.255.255.0", "192.168.1.255"}, {"255.255.255.252", "192.168.1.23"}, {"255.255.0.0", "192.168.255.255"},
        {"128.0.0.0", "255.255.255.255"}};
    for (const auto &[mask, broadcast] : cases)
        EXPECT_EQ(wakeBroadcast(QStringLiteral("192.168.1.20"), QLatin1String(mask)), broadcast) << mask;
    EXPECT_EQ(wakeBroadcast(QStringLiteral("10.1.2.3"), QStringLiteral("255.0.0.0")), "10.255.255.255");
}

TEST(WakeBroadcast, RefusesWhatHasNoDirectedBroadcast)
{
    const std::vector<std::tuple<const char *, const char *, const char *>> cases{
        {"192.168.1.20", "255.255.255.254", "wake_netmask_invalid"},
        {"192.168.1.20", "255.255.255.255", "wake_netmask_invalid"},
        {"192.168.1.20", "255.0.255.0", "wake_netmask_invalid"},
        {"192.168.1.20", "0.0.0.0", "wake_netmask_invalid"},
        {"127.0.0.5", "255.0.0.0", "wake_address_denied"},
        {"230.1.1.1", "255.255.255.0", "wake_address_denied"},
        {"0.1.2.3", "255.255.255.0", "wake_address_denied"},
        {"fe80::1", "255.255.255.0", "wake_ipv4_required"},
        {"192.168.1.20", "ffff:ffff::", "wake_ipv4_required"},
        {"192.168.1.256", "255.255.255.0", "wake_ipv4_required"},
        {"192.168.1", "255.255.255.0", "wake_ipv4_required"},
        {"127.0.0.5\n", "255.0.0.0", "wake_ipv4_required"},
        {"127.0.0.5", "255.0.0.0\n", "wake_ipv4_required"},
    };
    for (const auto &[address, mask, code] : cases) {
        EXPECT_EQ(failureOf([&] { wakeBroadcast(QLatin1String(address), QLatin1String(mask)); }), code)
            << address << " " << mask;
    }
}

struct SentDatagram
{
    QString local;
    QString destination;
    quint16 port;
    QByteArray bytes;
};

// Records the datagrams and claims that the system took `accepted` bytes of each (all when -1).
class RecordingSender final : public DatagramSender
{
public:
    explicit RecordingSender(qint64 accepted = -1) : m_accepted(accepted) {}

    qint64 send(const QString &local, const QString &destination, quint16 port, const QByteArray &bytes) override
    {
        // Recorded before the result is chosen, so an attempt that reports a short send is still
        // counted.
        sent.push_back({local, destination, port, bytes});
        return m_accepted < 0 ? bytes.size() : m_accepted;
    }

    std::vector<SentDatagram> sent;

private:
    qint64 m_accepted;
};

TEST(SendWakePacket, SendsOnePacketToPortNineOfTheBroadcastFromTheLocalAddress)
{
    RecordingSender sender;
    test::runTask(sendWakePacket(QStringLiteral("192.168.1.20"), QStringLiteral("255.255.255.0"),
                                 QStringLiteral("00:11:22:33:44:55"), sender));
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].local, "192.168.1.20");
    EXPECT_EQ(sender.sent[0].destination, "192.168.1.255");
    EXPECT_EQ(sender.sent[0].port, 9);
    EXPECT_EQ(sender.sent[0].bytes, wakeMagicPacket(QStringLiteral("00:11:22:33:44:55")));
}

TEST(SendWakePacket, RefusesBadInputBeforeAnySocket)
{
    RecordingSender sender;
    // Each row spoils one argument and leaves the other two well formed: the MAC, then the mask,
    // then the address.
    const std::vector<std::tuple<const char *, const char *, const char *>> cases{
        {"192.168.1.20", "255.255.255.0", "00-11-22-33-44-55"},
        {"192.168.1.20", "255.255.255.255", "00:11:22:33:44:55"},
        {"127.0.0.1", "255.0.0.0", "00:11:22:33:44:55"},
    };
    for (const auto &[address, mask, mac] : cases) {
        EXPECT_THROW(test::runTask(sendWakePacket(QLatin1String(address), QLatin1String(mask), QLatin1String(mac),
                                                  sender)),
                     ValidationFailure);
    }
    // The sender records every call, so an empty list shows that validation threw before anything
    // was handed over.
    EXPECT_TRUE(sender.sent.empty());
}

TEST(SendWakePacket, AShortSendIsASocketErrorNotAMessage)
{
    // One byte less than the 102 of the packet, the smallest possible shortfall.
    RecordingSender sender(101);
    try {
        test::runTask(sendWakePacket(QStringLiteral("192.168.1.20"), QStringLiteral("255.255.255.0"),
                                     QStringLiteral("00:11:22:33:44:55"), sender));
        FAIL() << "a short send passed";
    } catch (const WakeSocketError &error) {
        EXPECT_STREQ(error.what(), "Отправка сигнала не подтверждена");
    }
    // The short send is not retried.
    EXPECT_EQ(sender.sent.size(), 1u);
}

// A UDP socket on 127.0.0.1 at a free port, closed with the object.
class LoopbackReceiver
{
public:
    LoopbackReceiver() : m_socket(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Passed to getsockname as both input and output, so it must hold the full structure size
        // beforehand.
        socklen_t size = sizeof address;
        // The port is still zero at the bind, which lets the system pick a free one; getsockname
        // must come after it to write the chosen port back into the address.
        if (::bind(m_socket, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            throw std::runtime_error("no loopback receiver");
        m_port = ntohs(address.sin_port);
        // Limits a receive to 10 seconds, so a lost datagram fails the test instead of hanging it.
        const timeval wait{10, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~LoopbackReceiver() { ::close(m_socket); }

    quint16 port() const { return m_port; }
    // One datagram and the port it came from.
    std::pair<QByteArray, quint16> receive() const
    {
        QByteArray buffer(2048, '\0');
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t got = ::recvfrom(m_socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &size);
        // A failed or timed-out receive returns -1, which becomes an empty array, and the source
        // port stays 0 from the zeroed address.
        return {buffer.first(std::max<ssize_t>(got, 0)), ntohs(from.sin_port)};
    }

private:
    int m_socket;
    quint16 m_port = 0;
};

TEST(UdpDatagramSender, SendsOneDatagramFromAnEphemeralPortOfTheBoundAddress)
{
    LoopbackReceiver receiver;
    const QByteArray packet = wakeMagicPacket(QStringLiteral("00:11:22:33:44:55"));
    EXPECT_EQ(UdpDatagramSender::instance().send(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"),
                                                 receiver.port(), packet),
              packet.size());
    // Receiving after the send works on one thread because the socket was bound earlier and the
    // system queues the datagram for it.
    const auto [bytes, fromPort] = receiver.receive();
    EXPECT_EQ(bytes, packet);
    EXPECT_NE(fromPort, 0);
    // The sender must use a source port of its own, which cannot be the one the receiver holds.
    EXPECT_NE(fromPort, receiver.port());
}

TEST(UdpDatagramSender, AnAddressThatIsNotThisComputersFailsWithTheSystemsError)
{
    // 192.0.2.0/24 is reserved for documentation and belongs to no interface here.
    EXPECT_THROW(UdpDatagramSender::instance().send(QStringLiteral("192.0.2.1"), QStringLiteral("127.0.0.1"), 9,
                                                    QByteArray("x")),
                 WakeSocketError);
}

TEST(UdpDatagramSender, AnAddressThatIsNoIpv4TextIsRefusedBeforeAnySocket)
{
    LoopbackReceiver receiver;
    const QString loopback = QStringLiteral("127.0.0.1");
    // The third element is the text the error must name: the host name given as the local address
    // in the first case, the destination with a trailing dot in the second.
    for (const auto &[local, destination, named] : {std::tuple{QStringLiteral("localhost"), loopback, "localhost"},
                                                    std::tuple{loopback, QStringLiteral("127.0.0.1."), "127.0.0.1."}}) {
        try {
            UdpDatagramSender::instance().send(local, destination, receiver.port(), QByteArray("x"));
            ADD_FAILURE() << "sent from " << local.toStdString() << " to " << destination.toStdString();
        } catch (const WakeSocketError &error) {
            EXPECT_EQ(std::string(error.what()), std::string("not an IPv4 address: ") + named);
        }
    }
}

} // namespace
} // namespace brevanta
