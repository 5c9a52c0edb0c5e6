#include "app/common/completion.h"
#include "app/common/failures.h"
#include "app/network/link_wake_client.h"
#include "app/wake/frozen_wake_requests.h"
#include "app/wake/wake_identifiers.h"
#include "app/wake/wake_packet.h"
#include "tests/app/wake/running_task.h"
#include "tests/app/wake/wake_fakes.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/wake_simulation.h"
#include "tests/support/files.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

class WakeClientSimulationTest : public ::testing::Test
{
protected:
    WakeClientSimulationTest() { world.openToRequester(); }

    Json record(RemoteWakeClient &client, const QString &slot) { return runTask(client.journal()->read(slot)); }

    // The capability check of the target, and a sleep test of the route it found: the target
    // suspends through the fake systemctl and resumes once the mediator's signal went out.
    WakeProof proveSleep(RemoteWakeClient &client)
    {
        RunningTask<WakeCheckPlan> checking(client.prepare(QStringLiteral("tgt")));
        if (!world.drive([&] { return checking.done(); }))
            throw std::runtime_error("the capability check did not end");
        plan = checking.result();
        RunningTask<WakeProof> testing(client.test(*plan, WakeMode::Sleep));
        if (!world.drive([&] { return testing.done() || !world.mediatorBroker.datagrams().isEmpty(); }))
            throw std::runtime_error("the wake test sent no signal");
        asleepAtSignal = world.targetAsleep();
        world.wakeTarget();
        if (!world.drive([&] { return testing.done(); }))
            throw std::runtime_error("the wake test did not end");
        return testing.result();
    }

    // A client whose sleep test proved the route over the mediator, past the mediator's cooldown,
    // with the target asleep again and the relay taking tasks on "/api/commands".
    RemoteWakeClient &provenClientOfSleepingTarget()
    {
        world.addMediator();
        RemoteWakeClient &client = acquireWakeClient(world.requester.link);
        (void)proveSleep(client);
        sleepAgain();
        return client;
    }

    // The mediator's cooldown passes, the target sleeps again, and the relay takes tasks on
    // "/api/commands".
    void sleepAgain()
    {
        world.advance(20s);
        world.sleepTarget();
        // The target's tasks carry the requester's signed envelope.
        world.relay.route("GET", "/api/hosts/tgt/view", [](const RelayRequest &) {
            return RelayReply::json({{"security_core_required", true}});
        });
        world.relay.route("POST", "/api/commands", [this](const RelayRequest &request) {
            posted.push_back(request.json());
            return commandReply;
        });
    }

    // The phone's delivery: the saved body, posted to the saved route.
    SignedResourceWakePort::SubmitCallback postSaved()
    {
        return [this](QString commandId, Json request) -> QCoro::Task<> {
            const Json body = request.at("body");
            if (body.at("command_id") != commandId.toStdString())
                throw ValidationFailure(QStringLiteral("Исходное поручение изменилось"));
            QCoro::Task<JsonObject> posting
                = world.requester.link.call(request.at("route").get<QString>(), body.get_ref<const JsonObject &>());
            co_await std::move(posting);
        };
    }

    // Runs a wake-before-send of `commandId` to its end: the target resumes after `unanswered`
    // probes have gone unanswered (never with -1), `beforeWake` running just before.
    void sendWhileAsleep(RemoteWakeClient &client, const QString &commandId, int unanswered,
                         const std::function<void()> &beforeWake = {})
    {
        signalsBefore = world.mediatorBroker.datagrams().size();
        asksBefore = world.targetAsks().size();
        sending.emplace(client.execute(QStringLiteral("tgt"), commandId, saved(commandId), postSaved()));
        if (unanswered >= 0) {
            ASSERT_TRUE(world.drive([&] { return sending->done() || probes().size() >= std::size_t(unanswered); }));
            if (beforeWake)
                beforeWake();
            world.wakeTarget();
        }
        ASSERT_TRUE(world.drive([&] { return sending->done(); }));
    }

    static Json saved(const QString &commandId)
    {
        const Json body{{"command_id", commandId.toStdString()},
                        {"host_id", "tgt"},
                        {"project_id", "p1"},
                        {"text", "Собери отчёт о сборке"},
                        {"full_access", false}};
        return Json{{"route", "/api/commands"}, {"body", body}};
    }

    // When the relay was asked about the target since the wake-before-send began: each is a probe.
    std::vector<qint64> probes() const
    {
        return {world.targetAsks().begin() + std::ptrdiff_t(asksBefore), world.targetAsks().end()};
    }

    WakeFakes fakes;
    WakeSimulation world;
    std::optional<WakeCheckPlan> plan;
    bool asleepAtSignal = false;
    std::vector<Json> posted;
    RelayReply commandReply = RelayReply::json({{"id", "cmd-1"}});
    // What the relay reports of a saved task's delivery.
    std::string taskState = "unknown";
    qsizetype signalsBefore = 0;
    std::size_t asksBefore = 0;
    std::optional<RunningTask<void>> sending;
};

TEST_F(WakeClientSimulationTest, ThePowerMenuWakesTheTargetOverTheRouteThePublishSetUp)
{
    world.requester.link.publish();
    ASSERT_TRUE(world.drive([&] { return linkWakeClient(world.requester.link) != nullptr; }));
    RemoteWakeClient &client = *linkWakeClient(world.requester.link);
    ASSERT_TRUE(world.drive([&] { return !client.automaticSetupRunning(); }));
    const Json automatic = record(client, automaticRouteSlot(QStringLiteral("tgt")));
    ASSERT_EQ(automatic.value("phase", Json()), "configured") << automatic.dump();
    EXPECT_EQ(automatic.at("route").at("mediator"), "req");

    // Awake: connected at the first probe, no signal.
    RunningTask<WakeObservation> awake(client.tryConfiguredWake(QStringLiteral("tgt")));
    ASSERT_TRUE(world.drive([&] { return awake.done(); }));
    EXPECT_EQ(awake.result().target, "tgt");
    EXPECT_TRUE(world.requesterMachine.datagrams.sent().isEmpty());
    EXPECT_EQ(record(client, explicitWakeSlot(QStringLiteral("tgt"))).at("phase"), "connected");

    // Asleep: one probe, a reservation and one signal; the press gives up unanswered.
    world.sleepTarget();
    RunningTask<WakeObservation> asleep(client.tryConfiguredWake(QStringLiteral("tgt")));
    ASSERT_TRUE(world.drive([&] { return asleep.done(); }, 5s, 2000));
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
    (void)world.drive([&] { return resumed.done() || world.requesterMachine.datagrams.sent().size() > 1; }, 5s, 10);
    EXPECT_FALSE(resumed.done());
    world.wakeTarget();
    ASSERT_TRUE(world.drive([&] { return resumed.done(); }, 5s, 2000));
    EXPECT_EQ(resumed.result().target, "tgt");
    EXPECT_EQ(world.requesterMachine.datagrams.sent().size(), 1);
    const Json connected = record(fresh, explicitWakeSlot(QStringLiteral("tgt")));
    EXPECT_EQ(connected.at("phase"), "connected");
    EXPECT_EQ(connected.at("id"), accepted.at("id"));
    fresh.release();
}

TEST_F(WakeClientSimulationTest, AClientItsLastUserLeftIsFreedOnceItsPressEnds)
{
    world.requester.link.publish();
    ASSERT_TRUE(world.drive([&] { return linkWakeClient(world.requester.link) != nullptr; }));
    RemoteWakeClient &client = *linkWakeClient(world.requester.link);
    ASSERT_TRUE(world.drive([&] { return !client.automaticSetupRunning(); }));
    const QPointer<RemoteWakeClient> left(&client);
    const auto freed = [&left] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return left.isNull();
    };

    // The press waits for the sleeping target when the link lets go of the client.
    world.sleepTarget();
    RunningTask<WakeObservation> asleep(client.tryConfiguredWake(QStringLiteral("tgt")));
    ASSERT_TRUE(world.drive([&] { return asleep.done() || !world.requesterMachine.datagrams.sent().isEmpty(); }));
    ASSERT_FALSE(asleep.done());
    releaseLinkWakeClient(world.requester.link);
    ASSERT_TRUE(client.disposed());
    EXPECT_FALSE(freed());
    ASSERT_TRUE(world.drive([&] { return asleep.done(); }));
    EXPECT_EQ(failureMessage([&] { asleep.result(); }), RemoteWakeClient::accountChanged);
    EXPECT_TRUE(waitUntil(freed));

    // An idle one goes as soon as its last user does.
    RemoteWakeClient &idle = acquireWakeClient(world.requester.link);
    const QPointer<RemoteWakeClient> idleLeft(&idle);
    const std::shared_ptr<Completion> loading = idle.loading();
    ASSERT_NE(loading, nullptr);
    idle.release();
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return idleLeft.isNull();
    }));
    // The load it began reads on after it went, and ends on its own.
    EXPECT_TRUE(world.drive([&] { return loading->completed(); }));
}

const QString commandId = QStringLiteral("command-sim-000000000001");

// Each probe after the first came exactly 2 s after the one before.
void expectProbesTwoSecondsApart(const std::vector<qint64> &probes)
{
    for (std::size_t index = 1; index < probes.size(); ++index)
        EXPECT_EQ(probes[index] - probes[index - 1], 2000) << "probe " << index;
}

TEST_F(WakeClientSimulationTest, ASleepTestProvesTheRouteAndTheSavedTaskGoesOutOnceAfterTheWake)
{
    world.addMediator();
    RemoteWakeClient &client = acquireWakeClient(world.requester.link);
    const WakeProof proof = proveSleep(client);

    // The target went down through the fake systemctl; the mediator signalled once.
    EXPECT_TRUE(asleepAtSignal);
    EXPECT_EQ(plan->route.mediator, "med");
    const QStringList signalled = world.mediatorBroker.datagrams();
    ASSERT_EQ(signalled.size(), 1);
    EXPECT_TRUE(signalled[0].endsWith(QString::fromLatin1(wakeMagicPacket(world.targetMachine.mac).toHex())));
    const Json probed = world.run(world.requesterResources.request("tgt", "power.probe", Json{{"nonce", std::string(48, 'a')}}));
    EXPECT_EQ(probed.at("sleep_counter"), 4);
    EXPECT_EQ(probed.at("prepared_test"), proof.testId.toStdString());
    EXPECT_EQ(probed.at("ready"), true);

    // The proof lasts exactly seven days and is kept with the route.
    EXPECT_EQ(proof.mode, WakeMode::Sleep);
    EXPECT_EQ(proof.expires, proof.checked.plus(std::chrono::seconds(604800)));
    Json verified{{"phase", "verified"}};
    verified.update(proof.toJson());
    EXPECT_EQ(record(client, proof.testId), verified);
    const Json target = record(client, targetSlot(QStringLiteral("tgt")));
    EXPECT_EQ(target.at("route"), plan->route.toJson());
    EXPECT_EQ(target.at("proof"), proof.toJson());
    EXPECT_EQ(target.at("proofs"), (Json{{"sleep", proof.toJson()}}));
    EXPECT_EQ(target.at("policy_generation"), plan->generation);
    EXPECT_EQ(target.at("stale"), false);
    EXPECT_EQ(record(client, verifiedTargetsSlot()), (Json{{"items", {"tgt"}}}));
    EXPECT_TRUE(client.canWake(QStringLiteral("tgt")));
    EXPECT_EQ(client.modesFor(QStringLiteral("tgt")), std::set<WakeMode>{WakeMode::Sleep});

    // Asleep again: the task is saved, the target signalled once and probed every 2 s until it
    // answers ready, and the task posted once.
    sleepAgain();
    sendWhileAsleep(client, commandId, 3);
    ASSERT_NO_THROW(sending->result()) << failureMessage([&] { sending->result(); }).toStdString();
    EXPECT_EQ(world.mediatorBroker.datagrams().size(), 2);
    ASSERT_EQ(probes().size(), 4u);
    expectProbesTwoSecondsApart(probes());
    // Posted once: the saved body, with the requester's signed envelope added on the way.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].at("security").is_string());
    posted[0].erase("security");
    EXPECT_EQ(posted[0], saved(commandId).at("body"));

    EXPECT_EQ(record(client, commandId).at("phase"), "submitted");
    const Json frozen = record(client, FrozenWakeRequests::key(commandId));
    EXPECT_EQ(frozen.at("phase"), "submitted");
    EXPECT_EQ(frozen.at("count"), 1);
    EXPECT_EQ(runTask(FrozenWakeRequests(*client.journal()).request(commandId)), saved(commandId));
    EXPECT_TRUE(client.pending().empty());
    EXPECT_NO_THROW(runTask(client.guardNormal(QStringLiteral("tgt"))));
    client.release();
}

TEST_F(WakeClientSimulationTest, ATargetThatNeverAnswersKeepsTheTaskSavedAndBlocksNormalSends)
{
    RemoteWakeClient &client = provenClientOfSleepingTarget();
    sendWhileAsleep(client, commandId, -1);
    EXPECT_EQ(failureMessage([&] { sending->result(); }), "Компьютер не подтвердил готовность. Поручение не отправлено.");
    // One probe every 2 s within the 180 s deadline: 90 of them.
    EXPECT_EQ(probes().size(), 90u);
    expectProbesTwoSecondsApart(probes());
    EXPECT_EQ(world.mediatorBroker.datagrams().size(), signalsBefore + 1);
    EXPECT_TRUE(posted.empty());

    const JsonArray waiting = client.pendingFor(QStringLiteral("tgt"));
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].at("id"), commandId.toStdString());
    EXPECT_EQ(waiting[0].at("phase"), "unknown");
    EXPECT_EQ(record(client, commandId).at("phase"), "wake_attempted");
    EXPECT_EQ(failureMessage([&] { runTask(client.guardNormal(QStringLiteral("tgt"))); }),
              "Есть сохранённое поручение этому компьютеру. Сначала проверьте его доставку или отмените ожидание");
    client.release();
}

TEST_F(WakeClientSimulationTest, ATaskStoppedAtItsPostIsResolvedOnlyByTheRelaysWord)
{
    RemoteWakeClient &client = provenClientOfSleepingTarget();
    commandReply = RelayReply::dropped();
    sendWhileAsleep(client, commandId, 1);
    EXPECT_ANY_THROW(sending->result());
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(record(client, commandId).at("phase"), "submit_attempted");
    EXPECT_EQ(client.pendingFor(QStringLiteral("tgt")).at(0).at("phase"), "unknown");

    EXPECT_EQ(failureMessage([&] { runTask(client.cancelWaiting(commandId)); }),
              "Отправка уже предпринималась. Сначала сверьте результат, повтор заблокирован");
    QString answeredCommand;
    QString answeredHost = QStringLiteral("tgt");
    world.relay.route("GET", "/api/wake-task-status/*", [&, this](const RelayRequest &request) {
        const QString command = answeredCommand.isEmpty() ? request.captures.value(0) : answeredCommand;
        return RelayReply::json({{"command_id", command}, {"host_id", answeredHost}, {"state", taskState}});
    });
    // An answer about another request or another computer resolves nothing.
    taskState = "completed";
    answeredCommand = QStringLiteral("command-other-000001");
    EXPECT_EQ(failureMessage([&] { runTask(client.reconcile(commandId)); }), RemoteWakeClient::otherRequest);
    answeredCommand.clear();
    answeredHost = QStringLiteral("other");
    EXPECT_EQ(failureMessage([&] { runTask(client.reconcile(commandId)); }), RemoteWakeClient::otherRequest);
    answeredHost = QStringLiteral("tgt");
    EXPECT_EQ(failureMessage([&] { runTask(client.reconcile(QStringLiteral("command-never-saved"))); }),
              RemoteWakeClient::savedNotFound);
    EXPECT_EQ(record(client, commandId).at("phase"), "submit_attempted");
    taskState = "unknown";
    EXPECT_EQ(runTask(client.reconcile(commandId)), "Запрос принят. Состояние: unknown. Повторного выполнения не было.");
    EXPECT_EQ(client.pendingFor(QStringLiteral("tgt")).size(), 1u);
    taskState = "completed";
    EXPECT_EQ(runTask(client.reconcile(commandId)), "Запрос принят. Состояние: completed. Повторного выполнения не было.");
    EXPECT_TRUE(client.pendingFor(QStringLiteral("tgt")).empty());
    EXPECT_EQ(record(client, commandId).at("phase"), "submitted");
    EXPECT_NO_THROW(runTask(client.guardNormal(QStringLiteral("tgt"))));
    EXPECT_EQ(posted.size(), 1u);
    client.release();
}

TEST_F(WakeClientSimulationTest, AReadyAnswerWithAnotherConfigurationIsUntrusted)
{
    RemoteWakeClient &client = provenClientOfSleepingTarget();
    // The target comes back on another address, which changes its wake configuration.
    sendWhileAsleep(client, commandId, 1, [&] { world.targetMachine.setAddress(QStringLiteral("192.168.1.21")); });
    EXPECT_EQ(failureMessage([&] { sending->result(); }), "wake_observation_untrusted");
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(client.pendingFor(QStringLiteral("tgt")).at(0).at("phase"), "unknown");
    client.release();
}

} // namespace
} // namespace brevanta::test
