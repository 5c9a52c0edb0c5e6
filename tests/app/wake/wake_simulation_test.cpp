/*
 * Runs whole wake sequences between simulated devices: a requester, a mediator with its broker,
 * and a target. A signal takes three steps in order: configure returns a profile and revision,
 * reserve ties a signal id to them, and signal is sent under that same id. The tests differ in who
 * sends the packet, the requester itself or the mediator's broker, and in whether actions are
 * called directly or travel through the relay. The fakes record each packet, so a test can also
 * check which device sent nothing. The longest test adds a real sleep cycle and the proof of the
 * return.
 */
#include "app/wake/wake_packet.h"
#include "tests/app/wake/wake_fakes.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/wake_simulation.h"
#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

// The profile and revision come from the answer to configure, so a reservation cannot be written
// before that step has run. The signal id is chosen here and must be used again when the signal is
// sent.
Json reserveValue(const Json &configured, const QString &signalId, const Json &policy)
{
    return Json{{"profile", configured.at("profile")},
                {"revision", configured.at("revision")},
                {"signal_id", signalId.toStdString()},
                {"policy", policy}};
}

// Holds no signal id. That travels as the id of the request or intent itself.
Json signalValue(const Json &configured)
{
    return Json{{"profile", configured.at("profile")}, {"revision", configured.at("revision")}};
}

// The whole answer is compared, so an extra member would fail too. "ready" is false because
// sending a packet does not show that the target has woken.
const Json accepted{{"state", "signal_accepted"}, {"signal_confirmed", true}, {"ready", false}};

class WakeSimulationTest : public ::testing::Test
{
protected:
    // Built before the world and destroyed after it.
    WakeFakes fakes;
    WakeSimulation world;
};

TEST_F(WakeSimulationTest, TheRequesterWakesTheTargetAsItsOwnMediator)
{
    const Json policy = world.permission();
    const Json value{{"offer", world.offer()}, {"policy", policy}};
    DeviceResources &own = world.requesterResources;
    // The requester addresses its own device, "req", so it plays the mediator too and no other
    // device takes part.
    const Json configured = runTask(own.request("req", "power.configure", value, QStringLiteral("configure-req-000000001")));
    EXPECT_EQ(configured.at("target"), "tgt");
    const QString signalId = QStringLiteral("signal-req-0000000000001");
    const Json reserved = runTask(own.request("req", "power.reserve", reserveValue(configured, signalId, policy)));
    EXPECT_EQ(reserved.at("reserved"), true);
    // The last argument is the signal id reserved just above, where the earlier calls use ids of
    // their own.
    EXPECT_EQ(runTask(own.request("req", "power.signal", signalValue(configured), signalId)), accepted);

    const QList<RecordingDatagrams::Sent> sent = world.requesterMachine.datagrams.sent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].local, "192.168.1.30");
    EXPECT_EQ(sent[0].destination, "192.168.1.255");
    EXPECT_EQ(sent[0].port, 9);
    EXPECT_EQ(sent[0].datagram, wakeMagicPacket(world.targetMachine.mac));
    // Neither the mediator nor its broker may send a second packet beside the requester's own.
    EXPECT_TRUE(world.mediatorMachine.datagrams.sent().isEmpty());
    EXPECT_TRUE(world.mediatorBroker.datagrams().isEmpty());
}

TEST_F(WakeSimulationTest, TheComputerMediatorHasItsBrokerSendTheSignal)
{
    const Json policy = world.permission();
    const Json value{{"offer", world.offer()}, {"policy", policy}};
    // The host is called directly here, without the relay, so the test makes the intent and its
    // signed form that come with each action. Each intent is made for one action, one value and
    // one id.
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
    // The broker records a packet as one line of text: interface, local address, broadcast
    // address, port and the packet in hex.
    EXPECT_EQ(datagrams[0], QStringLiteral("eth0 192.168.1.10 192.168.1.255 9 ")
                                + QString::fromLatin1(wakeMagicPacket(world.targetMachine.mac).toHex()));
    // The mediator's own process sends nothing; the packet leaves through the broker alone.
    EXPECT_TRUE(world.mediatorMachine.datagrams.sent().isEmpty());

    // The broker's refusal reaches the requester with its code.
    const Json again = reserveValue(configured, QStringLiteral("signal-med-0000000000002"), policy);
    auto [againIntent, againSigned] = world.intent("med", "power.reserve", again, "reserve-med-00000000002");
    const QString refusal = failureMessage([&] { runTask(world.mediatorHost.reserve(again, againIntent, againSigned)); });
    EXPECT_TRUE(refusal.startsWith("Защищённая привязка: ")) << refusal.toStdString();
    EXPECT_EQ(refusal, "Защищённая привязка: wake_cooldown");
    // The refused reservation has sent nothing: the count is still that of the first signal.
    EXPECT_EQ(world.mediatorBroker.datagrams().size(), 1);
}

// Every action travels as the relay carries it, to the executor of the device it is addressed to.
TEST_F(WakeSimulationTest, TheTargetSleepsAfterItsAnswerAndReportsItsProvenReturn)
{
    // The target's system programs keep their state in its own /sys fixture.
    ScopedEnvironment targetState;
    targetState.set("WAKE_FAKE_STATE", world.targetMachine.root().toStdString());
    world.routeResourceActions();
    DeviceResources &requester = world.requesterResources;
    // Names the step whose device action failed.
    const auto ask = [&](const char *step, QCoro::Task<Json> task) {
        try {
            // The failure is noted with its step and then thrown on, because the steps that follow
            // need this answer and cannot go on without it.
            return world.run(std::move(task));
        } catch (const Failure &failure) {
            ADD_FAILURE() << step << ": " << failure.message().toStdString();
            throw;
        }
    };
    // The mediator knows the requester only through the network's power membership.
    Json mediatorSettings = runTask(world.mediatorResources.local().settings());
    mediatorSettings["power_network_enabled"] = true;
    runTask(world.mediatorResources.local().save(mediatorSettings));

    const Json inspected = ask("inspect", requester.request("tgt", "power.inspect", Json::object()));
    EXPECT_EQ(inspected.at("power_test_available"), true);
    // The starting value of the sleep counter. The probe at the end must show one more.
    EXPECT_EQ(inspected.at("sleep_counter"), 3);
    const Json offered = ask("offer", requester.request("tgt", "power.offer", Json::object()));
    ASSERT_EQ(offered.at("interfaces").size(), 1u);
    EXPECT_EQ(offered.at("interfaces")[0].at("mac"), world.targetMachine.mac.toStdString());

    const Json policy = world.permission();
    // Uses the offer that the target has just sent through the relay, where the tests above take a
    // ready one from the world.
    const Json configured = ask("configure",
        requester.request("med", "power.configure", Json{{"offer", offered.at("offer_proof")}, {"policy", policy}}));
    EXPECT_EQ(configured.at("target"), "tgt");
    const QString signalId = QStringLiteral("signal-sim-0000000000001");
    EXPECT_EQ(ask("reserve", requester.request("med", "power.reserve", reserveValue(configured, signalId, policy))).at("reserved"),
              true);

    // The test id links the two halves of the sleep test: it is given to the target before the
    // sleep and must come back in the probe after it.
    const std::string testId = "wake-" + std::string(48, 'c');
    const Json prepareValue{{"test_id", testId},
                            {"mode", "sleep"},
                            {"nonce", std::string(48, 'd')},
                            {"configuration", inspected.at("configuration")},
                            {"owner_present", true}};
    // The reservation above is already made at this point. Preparing leads to the sleep, and the
    // configuration passed along is the one the target reported when it was inspected.
    EXPECT_EQ(ask("prepare", requester.request("tgt", "power.prepare", prepareValue)).at("prepared"), true);
    // 700 ms after its answer went out the target asks its system to suspend. The clock moves only
    // while none of its system programs runs, so that no program's time limit runs out unread.
    ASSERT_TRUE(world.drive([&] { return world.targetAsleep(); }));
    const Json probe{{"nonce", std::string(48, 'e')}};
    // Runs without the helper above, which would report this expected failure as an error of the
    // test.
    EXPECT_EQ(failureMessage([&] { world.run(requester.request("tgt", "power.probe", probe)); }), "Устройство не в сети");

    // Addressed to the mediator, which is awake, and sent under the id reserved before the target
    // went to sleep.
    const Json signalled = ask("signal", requester.request("med", "power.signal", signalValue(configured), signalId));
    EXPECT_EQ(signalled.at("state"), "signal_accepted");
    EXPECT_EQ(signalled.at("signal_confirmed"), true);
    const QStringList datagrams = world.mediatorBroker.datagrams();
    ASSERT_EQ(datagrams.size(), 1);
    EXPECT_TRUE(datagrams[0].endsWith(QString::fromLatin1(wakeMagicPacket(world.targetMachine.mac).toHex())));

    // The recorded packet does not wake the simulated target by itself, so the test does it here.
    world.wakeTarget();
    // The target clears its test id when it has finished with the test after waking. Probing
    // before that could meet a return that is not yet confirmed.
    ASSERT_TRUE(world.drive([&] { return !world.target.controller.powerTestId; }))
        << world.target.controller.detail.value_or("").toStdString();

    const Json probed = ask("probe", requester.request("tgt", "power.probe", probe));
    EXPECT_EQ(probed.at("prepared_test"), testId);
    EXPECT_EQ(probed.at("confirmed_mode"), "sleep");
    // One more than the 3 seen at the start, which shows that the system really slept in between.
    EXPECT_EQ(probed.at("sleep_counter"), 4);
    EXPECT_EQ(probed.at("probe_completed"), true);
    // A completed probe proves the return from sleep, not that the computer is ready for work.
    EXPECT_EQ(probed.at("ready"), false);
}

TEST_F(WakeSimulationTest, ANetworkPowerActionSwitchedOffWhileAdmittedIsNotRun)
{
    world.routeResourceActions();
    // The mediator knows the requester only through the network's power membership.
    Json settings = runTask(world.mediatorResources.local().settings());
    settings["power_network_enabled"] = true;
    runTask(world.mediatorResources.local().save(settings));
    // Network power is switched off on the mediator while it fetches the membership to admit the action.
    settings["power_network_enabled"] = false;
    // The switch is made inside the relay's handling of the membership request, and only while the
    // mediator is busy with an action. Returning no reply lets the relay answer as usual, so the
    // membership itself is found in order. A check made only before the fetch would therefore run
    // the action.
    world.relay.guard([&](const QString &path, const RelayRequest &request) -> std::optional<RelayReply> {
        if (request.method == QLatin1String("GET") && path.startsWith(QLatin1String("/api/power-membership/"))
            && world.mediatorResources.busy())
            world.mediatorResources.local().writeSettings(settings);
        return std::nullopt;
    });

    EXPECT_EQ(failureMessage([&] { world.run(world.requesterResources.request("med", "power.routes", Json::object())); }),
              "Устройство отказало: Управление питанием из сети отключено на устройстве");
    // The setting is still off afterwards, which also shows that the switch inside the guard took
    // place.
    EXPECT_EQ(runTask(world.mediatorResources.local().settings()).at("power_network_enabled"), false);
}

} // namespace
} // namespace brevanta::test
