#include "app/network/link_wake_client.h"
#include "app/wake/wake_identifiers.h"
#include "app/wake/wake_packet.h"
#include "tests/app/wake/running_task.h"
#include "tests/app/wake/wake_fakes.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/wake_simulation.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

class WakeClientSimulationTest : public ::testing::Test
{
protected:
    WakeClientSimulationTest() { world.openToRequester(); }

    bool drive(const std::function<bool()> &condition, int steps = 400) { return world.drive(condition, steps); }

    Json record(RemoteWakeClient &client, const QString &slot) { return runTask(client.journal()->read(slot)); }

    // The target suspended, as its system reports it after a power test.
    void putTargetToSleep() const
    {
        std::ofstream(world.targetMachine.root().toStdString() + "/calls", std::ios::app)
            << "systemctl --no-ask-password suspend\n";
    }

    WakeFakes fakes;
    WakeSimulation world;
};

TEST_F(WakeClientSimulationTest, ThePowerMenuWakesTheTargetOverTheRouteThePublishSetUp)
{
    world.requester.link.publish();
    ASSERT_TRUE(drive([&] { return linkWakeClient(world.requester.link) != nullptr; }));
    RemoteWakeClient &client = *linkWakeClient(world.requester.link);
    ASSERT_TRUE(drive([&] { return !client.automaticSetupRunning(); }));
    const Json automatic = record(client, automaticRouteSlot(QStringLiteral("tgt")));
    ASSERT_EQ(automatic.value("phase", Json()), "configured") << automatic.dump();
    EXPECT_EQ(automatic.at("route").at("mediator"), "req");

    // Awake: connected at the first probe, no signal.
    RunningTask<WakeObservation> awake(client.tryConfiguredWake(QStringLiteral("tgt")));
    ASSERT_TRUE(drive([&] { return awake.done(); }));
    EXPECT_EQ(awake.result().target, "tgt");
    EXPECT_TRUE(world.requesterMachine.datagrams.sent().isEmpty());
    EXPECT_EQ(record(client, explicitWakeSlot(QStringLiteral("tgt"))).at("phase"), "connected");

    // Asleep: one probe, a reservation and one signal; the press gives up unanswered.
    putTargetToSleep();
    RunningTask<WakeObservation> asleep(client.tryConfiguredWake(QStringLiteral("tgt")));
    ASSERT_TRUE(drive([&] { return asleep.done(); }, 2000));
    EXPECT_EQ(failureMessage([&] { asleep.result(); }), "Сигнал принят, но включение компьютера не подтверждено");
    const QList<RecordingDatagrams::Sent> sent = world.requesterMachine.datagrams.sent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].datagram, wakeMagicPacket(world.targetMachine.mac));
    const Json accepted = record(client, explicitWakeSlot(QStringLiteral("tgt")));
    EXPECT_EQ(accepted.at("phase"), "signal_accepted");

    // A client made anew resumes the same signal, sends nothing more, and sees the target come back.
    RemoteWakeClient &screen = acquireWakeClient(world.requester.link);
    ASSERT_EQ(&screen, &client);
    releaseLinkWakeClient(world.requester.link);
    screen.release();
    ASSERT_TRUE(client.disposed());
    RemoteWakeClient &fresh = acquireWakeClient(world.requester.link);
    ASSERT_NE(&fresh, &client);
    RunningTask<WakeObservation> resumed(fresh.tryConfiguredWake(QStringLiteral("tgt")));
    // Several probes go unanswered before the target returns.
    (void)drive([&] { return resumed.done() || world.requesterMachine.datagrams.sent().size() > 1; }, 10);
    EXPECT_FALSE(resumed.done());
    world.wakeTarget();
    ASSERT_TRUE(drive([&] { return resumed.done(); }, 2000));
    EXPECT_EQ(resumed.result().target, "tgt");
    EXPECT_EQ(world.requesterMachine.datagrams.sent().size(), 1);
    const Json connected = record(fresh, explicitWakeSlot(QStringLiteral("tgt")));
    EXPECT_EQ(connected.at("phase"), "connected");
    EXPECT_EQ(connected.at("id"), accepted.at("id"));
    fresh.release();
}

} // namespace
} // namespace brevanta::test
