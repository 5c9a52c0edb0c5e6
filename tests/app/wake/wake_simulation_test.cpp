#include "app/wake/wake_packet.h"
#include "tests/app/wake/wake_fakes.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/wake_simulation.h"

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

Json reserveValue(const Json &configured, const QString &signalId, const Json &policy)
{
    return Json{{"profile", configured.at("profile")},
                {"revision", configured.at("revision")},
                {"signal_id", signalId.toStdString()},
                {"policy", policy}};
}

Json signalValue(const Json &configured)
{
    return Json{{"profile", configured.at("profile")}, {"revision", configured.at("revision")}};
}

const Json accepted{{"state", "signal_accepted"}, {"signal_confirmed", true}, {"ready", false}};

class WakeSimulationTest : public ::testing::Test
{
protected:
    WakeFakes fakes;
    WakeSimulation world;
};

TEST_F(WakeSimulationTest, TheRequesterWakesTheTargetAsItsOwnMediator)
{
    const Json policy = world.permission();
    const Json value{{"offer", world.offer()}, {"policy", policy}};
    DeviceResources &own = world.requesterResources;
    const Json configured = runTask(own.request("req", "power.configure", value, QStringLiteral("configure-req-000000001")));
    EXPECT_EQ(configured.at("target"), "tgt");
    const QString signalId = QStringLiteral("signal-req-0000000000001");
    const Json reserved = runTask(own.request("req", "power.reserve", reserveValue(configured, signalId, policy)));
    EXPECT_EQ(reserved.at("reserved"), true);
    EXPECT_EQ(runTask(own.request("req", "power.signal", signalValue(configured), signalId)), accepted);

    const QList<RecordingDatagrams::Sent> sent = world.requesterMachine.datagrams.sent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].local, "192.168.1.30");
    EXPECT_EQ(sent[0].destination, "192.168.1.255");
    EXPECT_EQ(sent[0].port, 9);
    EXPECT_EQ(sent[0].datagram, wakeMagicPacket(world.targetMachine.mac));
    EXPECT_TRUE(world.mediatorMachine.datagrams.sent().isEmpty());
    EXPECT_TRUE(world.mediatorBroker.datagrams().isEmpty());
}

TEST_F(WakeSimulationTest, TheComputerMediatorHasItsBrokerSendTheSignal)
{
    const Json policy = world.permission();
    const Json value{{"offer", world.offer()}, {"policy", policy}};
    auto [configureIntent, configureSigned] = world.intent("med", "power.configure", value, "configure-med-000000001");
    const Json configured = runTask(world.mediatorHost.configure(value, configureIntent, configureSigned));
    EXPECT_EQ(configured.at("target"), "tgt");

    const QString signalId = QStringLiteral("signal-med-0000000000001");
    const Json reserveBody = reserveValue(configured, signalId, policy);
    auto [reserveIntent, reserveSigned] = world.intent("med", "power.reserve", reserveBody, "reserve-med-00000000001");
    EXPECT_EQ(runTask(world.mediatorHost.reserve(reserveBody, reserveIntent, reserveSigned)).at("reserved"), true);
    auto [signalIntent, signalSigned] = world.intent("med", "power.signal", signalValue(configured), signalId);
    const Json signalled = runTask(world.mediatorHost.signal(signalValue(configured), signalIntent, signalSigned));
    EXPECT_EQ(signalled, accepted);

    const QStringList datagrams = world.mediatorBroker.datagrams();
    ASSERT_EQ(datagrams.size(), 1);
    EXPECT_EQ(datagrams[0], QStringLiteral("eth0 192.168.1.10 192.168.1.255 9 ")
                                + QString::fromLatin1(wakeMagicPacket(world.targetMachine.mac).toHex()));
    EXPECT_TRUE(world.mediatorMachine.datagrams.sent().isEmpty());

    // The broker's refusal reaches the requester with its code.
    const Json again = reserveValue(configured, QStringLiteral("signal-med-0000000000002"), policy);
    auto [againIntent, againSigned] = world.intent("med", "power.reserve", again, "reserve-med-00000000002");
    const QString refusal = failureMessage([&] { runTask(world.mediatorHost.reserve(again, againIntent, againSigned)); });
    EXPECT_TRUE(refusal.startsWith("Защищённая привязка: ")) << refusal.toStdString();
    EXPECT_EQ(refusal, "Защищённая привязка: wake_cooldown");
    EXPECT_EQ(world.mediatorBroker.datagrams().size(), 1);
}

} // namespace
} // namespace brevanta::test
