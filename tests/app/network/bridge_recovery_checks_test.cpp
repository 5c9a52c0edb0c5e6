/*
 * Checks when a network link gives up and when it comes back. Refusals at the account request must
 * stop the link for good, with a status and detail the user can read, and without opening a
 * bridge. A write on a dead bridge must instead close it and leave the reopening to the watchdog.
 * Both tests use the bridge fixture, which moves the clock by one watchdog period per tick.
 */
#include "tests/app/network/bridge_fixture.h"

#include "app/network/bridge_socket.h"

#include <QSignalSpy>

namespace brevanta::test {
namespace {

TEST_F(NetworkLinkBridgeTest, ARecoveryTheRelayRefusesOrThatFindsTheComputerUntrustedStopsTheLink)
{
    const struct
    {
        const char *name;
        RelayReply me;
        QString status;
        QString detail;
    } cases[] = {
        {"session expired", RelayReply::json({{"detail", "Сессия не найдена"}}, 401),
         QStringLiteral("Сессия истекла — войдите в сеть заново"), QStringLiteral("Сессия не найдена")},
        {"access revoked", RelayReply::json({{"detail", "Доступ запрещён"}}, 403),
         QStringLiteral("Доступ к сети отозван или не подтверждён"), QStringLiteral("Доступ запрещён")},
        {"computer not trusted", RelayReply::json({{"id", "d1"}, {"network_id", "n1"}, {"trusted", false}}),
         QStringLiteral("Доступ к сети отозван или не подтверждён"),
         QStringLiteral("Подтвердите компьютер на доверенном устройстве")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left accessRefused true, so the state is reset before each enable().
        link.setStateForTest({.signedIn = true, .trusted = true, .accessRefused = false, .detail = std::optional<QString>()});
        answer("GET", "/api/me", c.me);
        runTask(link.enable());
        EXPECT_TRUE(link.accessRefused());
        EXPECT_FALSE(link.recovering());
        EXPECT_EQ(link.connectionStatus(), c.status);
        EXPECT_EQ(link.detail(), c.detail);
        // Stopped: the watchdog asks nothing more, however long it ticks.
        const qsizetype asked = requestsTo("/api/me").size();
        for (int step = 0; step < 8; ++step)
            tick();
        EXPECT_EQ(requestsTo("/api/me").size(), asked);
        EXPECT_TRUE(relay.bridges().isEmpty());
        runTask(link.disable());
    }
}

TEST_F(NetworkLinkBridgeTest, AFrameThatCannotBeWrittenClosesTheBridgeAndTheNextTickReopensIt)
{
    bringUp();
    // The relay drops the bridge; the write comes before the link has heard of the loss.
    auto *socket = link.findChild<BridgeSocket *>();
    ASSERT_TRUE(socket);
    // With this connection cut, the link still believes it is connected after the drop, so the
    // failure has to be found by send() itself.
    QObject::disconnect(socket, &BridgeSocket::lost, &link, nullptr);
    // The spy is set up before the drop so that the signal cannot be missed. Waiting for it makes
    // sure the socket knows of the loss before the link writes.
    QSignalSpy lost(socket, &BridgeSocket::lost);
    lastBridge()->drop();
    ASSERT_TRUE(lost.wait());

    link.send(Json{{"type", "ping"}});
    EXPECT_FALSE(link.connected());
    EXPECT_EQ(link.connectionStatus(), QStringLiteral("Канал закрыт. Переподключаемся…"));

    tick();
    ASSERT_TRUE(waitUntil([this] { return link.connected(); }));
    // One bridge from bringUp() and one from the watchdog's tick; more would mean that the link
    // reconnected twice.
    EXPECT_EQ(relay.bridges().size(), 2);
}

} // namespace
} // namespace brevanta::test
