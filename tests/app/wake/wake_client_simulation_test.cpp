#include "app/network/link_wake_client.h"
#include "app/wake/wake_identifiers.h"
#include "app/wake/wake_packet.h"
#include "tests/app/wake/running_task.h"
#include "tests/app/wake/wake_fakes.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/controller_fixture.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/wake_simulation.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

class WakeClientSimulationTest : public ::testing::Test
{
protected:
    WakeClientSimulationTest()
    {
        targetState.set("WAKE_FAKE_STATE", world.targetMachine.root().toStdString());
        agentScript.set("FAKE_APP_SERVER_LOG", world.targetMachine.root().toStdString() + "/agent-requests.log");
        world.relay.route("POST", "/api/simulated-tasks", [](const RelayRequest &) {
            return RelayReply::json({{"id", "job-1"}});
        });
        world.routeResourceActions();
        world.permission();
        // The requester sees the target as an online computer of its network.
        world.requester.link.setStateForTest({.devices = JsonArray{
            Json{{"id", "tgt"}, {"kind", "host"}, {"online", true}, {"trusted", true}, {"revoked", false}}}});
    }

    // Moves every clock on while `condition` waits on a device action or a pause.
    bool drive(const std::function<bool()> &condition, int steps = 400)
    {
        const auto settled = [this] { return !world.targetResources.busy() && !world.mediatorResources.busy(); };
        for (int step = 0; step < steps && !condition(); ++step) {
            if (!waitUntil([&] { return condition() || (world.clock.timerDueWithin(1000ms) && settled()); }, 10s))
                return false;
            if (!condition())
                world.advance(700ms);
        }
        return condition();
    }

    Json record(RemoteWakeClient &client, const QString &slot) { return runTask(client.journal()->read(slot)); }

    // The target suspended, as its system reports it after a power test.
    void putTargetToSleep() const
    {
        std::ofstream(world.targetMachine.root().toStdString() + "/calls", std::ios::app)
            << "systemctl --no-ask-password suspend\n";
    }

    // The target's agent signed in, working idle in the folder of its selected project, so the
    // target reports itself ready for delegated work.
    void readyTarget()
    {
        const std::filesystem::path work = std::filesystem::path(world.targetMachine.root().toStdString()) / "work";
        std::filesystem::create_directories(work);
        const QString folder = QDir(QString::fromStdString(work.string())).canonicalPath();
        const Json thread{{"id", "th-1"}, {"cwd", folder.toStdString()}, {"status", "idle"}};
        agentScript.set("FAKE_APP_SERVER_SCRIPT",
                        plainJson(Json{{"account/read", Json::array({Json{{"reply", signedInAccount("owner@example.org")}}})},
                                       {"thread/read", Json::array({Json{{"reply", {{"thread", thread}}}}})}}));
        ControllerHarness &controller = world.target.controller;
        runTask(controller.connect(fakeAppServerExecutable()), std::chrono::seconds(20));
        ASSERT_TRUE(controller.connected) << controller.detail.value_or(QString()).toStdString();
        controller.authenticated = true;
        KelvaroProject project;
        project.id = QStringLiteral("p1");
        project.name = QStringLiteral("Проект");
        project.directory = folder;
        project.threadId = QStringLiteral("th-1");
        controller.projects = {project};
        controller.selectedId = QStringLiteral("p1");
    }

    // The requester's client with the target's route proven by a real sleep test.
    RemoteWakeClient &provenClient()
    {
        RemoteWakeClient &client = acquireWakeClient(world.requester.link);
        EXPECT_TRUE(drive([&] { return client.loaded(); }));
        RunningTask<WakeCheckPlan> preparing(client.prepare(QStringLiteral("tgt")));
        EXPECT_TRUE(drive([&] { return preparing.done(); }));
        RunningTask<WakeProof> testing(client.test(preparing.result(), WakeMode::Sleep));
        EXPECT_TRUE(drive([&] { return testing.done() || !datagrams().isEmpty(); }, 2000));
        EXPECT_TRUE(world.targetAsleep());
        world.wakeTarget();
        EXPECT_TRUE(drive([&] { return testing.done(); }, 2000));
        proof = testing.result();
        return client;
    }

    QList<RecordingDatagrams::Sent> datagrams() const { return world.requesterMachine.datagrams.sent(); }

    // A task posted to the relay as the remote control posts a saved one: its body to its route.
    Json task(const QString &commandId) const
    {
        return Json{{"route", "/api/simulated-tasks"},
                    {"body", {{"command_id", commandId.toStdString()}, {"text", "Собери проект"}}}};
    }
    SignedResourceWakePort::SubmitCallback post()
    {
        NetworkLink *link = &world.requester.link;
        return [link](QString, Json saved) -> QCoro::Task<> {
            QCoro::Task<JsonObject> posting
                = link->call(saved.at("route").get<QString>(), *jsonAs<JsonObject>(saved.at("body")));
            co_await std::move(posting);
        };
    }
    std::vector<Json> posted() const
    {
        std::vector<Json> bodies;
        for (const RelayRequest &request : world.relay.requests()) {
            if (request.method == QLatin1String("POST") && request.path.endsWith(QLatin1String("/api/simulated-tasks")))
                bodies.push_back(request.json());
        }
        return bodies;
    }

    WakeFakes fakes;
    WakeSimulation world;
    ScopedEnvironment targetState;
    ScopedEnvironment agentScript;
    WakeProof proof;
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

TEST_F(WakeClientSimulationTest, ASleepTestProvesTheRouteAndATaskForTheSleepingTargetIsPostedOnce)
{
    readyTarget();
    RemoteWakeClient &client = provenClient();
    // One signal woke the target that the test had sent to sleep through its system.
    EXPECT_EQ(datagrams().size(), 1);
    EXPECT_EQ(proof.mode, WakeMode::Sleep);
    EXPECT_EQ(proof.expires.instant() - proof.checked.instant(), std::chrono::seconds(604800));
    EXPECT_EQ(record(client, proof.testId).at("phase"), "verified");
    const Json target = record(client, targetSlot(QStringLiteral("tgt")));
    EXPECT_EQ(target.at("proof"), proof.toJson());
    EXPECT_EQ(target.at("stale"), false);
    EXPECT_EQ(record(client, verifiedTargetsSlot()), (Json{{"items", {"tgt"}}}));
    ASSERT_TRUE(client.canWake(QStringLiteral("tgt")));

    // Asleep again: the task is saved, one signal wakes the target, and the task is posted once.
    world.sleepTarget();
    const QString id = QStringLiteral("command-sim-000001");
    QStringList progress;
    RunningTask<void> sending(client.execute(QStringLiteral("tgt"), id, task(id), post(),
                                             [&](QString text) { progress << text; }));
    ASSERT_TRUE(drive([&] { return sending.done() || datagrams().size() == 2; }, 2000));
    ASSERT_FALSE(sending.done()) << failureMessage([&] { sending.result(); }).toStdString();
    EXPECT_EQ(client.pendingFor(QStringLiteral("tgt")).size(), 1u);
    EXPECT_TRUE(posted().empty());
    world.wakeTarget();
    ASSERT_TRUE(drive([&] { return sending.done(); }, 2000));
    EXPECT_NO_THROW(sending.result());
    EXPECT_EQ(datagrams().size(), 2);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0], task(id).at("body"));
    EXPECT_EQ(progress.last(), "Компьютер готов. Поручение передано");
    EXPECT_EQ(record(client, id).at("phase"), "submitted");
    EXPECT_TRUE(client.pendingFor(QStringLiteral("tgt")).empty());
    client.release();
    waitForChildProcessesToEnd();
}

TEST_F(WakeClientSimulationTest, AWakeThatIsNotProvenNeverPostsTheTaskTwice)
{
    readyTarget();
    RemoteWakeClient &client = provenClient();
    const QString tgt = QStringLiteral("tgt");

    // A target that never answers: the task stays saved, its fate unknown, and blocks normal sends.
    world.sleepTarget();
    const QString silent = QStringLiteral("command-sim-silent");
    RunningTask<void> unanswered(client.execute(tgt, silent, task(silent), post()));
    ASSERT_TRUE(drive([&] { return unanswered.done(); }, 4000));
    EXPECT_EQ(failureMessage([&] { unanswered.result(); }), "Компьютер не подтвердил готовность. Поручение не отправлено.");
    ASSERT_EQ(client.pendingFor(tgt).size(), 1u);
    EXPECT_EQ(client.pendingFor(tgt)[0].at("phase"), "unknown");
    EXPECT_EQ(failureMessage([&] { runTask(client.guardNormal(tgt)); }),
              "Есть сохранённое поручение этому компьютеру. Сначала проверьте его доставку или отмените ожидание");
    runTask(client.cancelWaiting(silent));
    EXPECT_TRUE(client.pendingFor(tgt).empty());

    // A stop once the post may have happened: no cancel, only the relay's word resolves it.
    world.wakeTarget();
    const QString stopped = QStringLiteral("command-sim-stopped");
    RunningTask<void> interrupted(client.execute(tgt, stopped, task(stopped), [](QString, Json) -> QCoro::Task<> {
        throw RelayFailure(502, QStringLiteral("Bad gateway"));
        co_return;
    }));
    ASSERT_TRUE(drive([&] { return interrupted.done(); }, 2000));
    EXPECT_EQ(failureMessage([&] { interrupted.result(); }), "Bad gateway");
    EXPECT_EQ(record(client, stopped).at("phase"), "submit_attempted");
    EXPECT_EQ(failureMessage([&] { runTask(client.cancelWaiting(stopped)); }),
              "Отправка уже предпринималась. Сначала сверьте результат, повтор заблокирован");
    std::string state = "unknown";
    world.relay.route("GET", "/api/wake-task-status/*", [&](const RelayRequest &request) {
        return RelayReply::json({{"command_id", request.captures.value(0).toStdString()}, {"host_id", "tgt"}, {"state", state}});
    });
    EXPECT_EQ(runTask(client.reconcile(stopped)), "Запрос принят. Состояние: unknown. Повторного выполнения не было.");
    EXPECT_EQ(client.pendingFor(tgt).size(), 1u);
    state = "completed";
    EXPECT_EQ(runTask(client.reconcile(stopped)), "Запрос принят. Состояние: completed. Повторного выполнения не было.");
    EXPECT_TRUE(client.pendingFor(tgt).empty());
    EXPECT_EQ(record(client, stopped).at("phase"), "submitted");

    // A ready answer from a target whose wake configuration changed is not trusted.
    world.targetMachine.setAddress(QStringLiteral("192.168.1.21"));
    const QString moved = QStringLiteral("command-sim-moved0");
    RunningTask<void> untrusted(client.execute(tgt, moved, task(moved), post()));
    ASSERT_TRUE(drive([&] { return untrusted.done(); }, 2000));
    EXPECT_EQ(failureMessage([&] { untrusted.result(); }), "wake_observation_untrusted");
    EXPECT_TRUE(posted().empty());
    client.release();
    waitForChildProcessesToEnd();
}

} // namespace
} // namespace brevanta::test
