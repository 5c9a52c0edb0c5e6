/*
 * Checks when a computer may report that it is ready for work after a wake. The answer combines
 * the controller's own state, the selected project's folder and what a scripted agent replies
 * about the account and the thread. Each test connects the agent first, then selects a project and
 * thread, and then runs the host's ready proof. Time comes from a test clock, so the agent's time
 * limit can be reached without waiting for it.
 */
#include "app/wake/remote_wake_host.h"

#include "app/host/link_host_adapter.h"
#include "app/network/link_resources.h"
#include "app/network/network_link.h"
#include "local_relay/relay_double.h"
#include "tests/app/wake/running_task.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_controller.h"
#include "tests/support/app/wait_until.h"

#include <QDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// These tools must not be needed for a ready proof, so using one fails. The co_return after the
// throw is never reached, but it makes the function a coroutine: the failure is then kept in the
// task and appears when the task is awaited, not at the call.
QCoro::Task<Json> unused(Json)
{
    throw ValidationFailure(QStringLiteral("unused"));
    co_return Json();
}

QCoro::Task<QString> noKey(QString)
{
    throw ValidationFailure(QStringLiteral("unused"));
    co_return QString();
}

// Unlike the two tools above this one gives an answer, an object with no settings in it.
QCoro::Task<Json> noSettings()
{
    co_return Json::object();
}

// A computer whose agent is the scripted app-server: its selected project "p1" works in a
// folder of the profile, and the agent answers "thread/read" for each thread id as scripted.
class WakeReadyProofTest : public ScriptedControllerTest
{
protected:
    WakeReadyProofTest()
    {
        // The folder has to exist before the next line, because canonicalPath gives an empty
        // string for a missing path. The canonical form also resolves links in the path of the
        // profile itself, so a temporary directory behind a link does not spoil the comparison.
        std::filesystem::create_directories(profile.path() / "work");
        folder = QDir(QString::fromStdString((profile.path() / "work").string())).canonicalPath();
        link.setStateForTest({.deviceId = QStringLiteral("tgt"), .networkId = QStringLiteral("net1"), .signedIn = true, .trusted = true});
    }

    void TearDown() override
    {
        // The link was built on the controller, so it is shut down before the base class takes its
        // own parts down.
        EXPECT_TRUE(disposeAndSettle(link));
        ScriptedControllerTest::TearDown();
    }

    // Scripts one answer, given when the request names this thread id. Members that are not passed
    // stay absent from the reply, which is how a thread without a folder is made.
    Json thread(const std::string &id, const Json &members)
    {
        Json reply{{"id", id}};
        reply.update(members);
        return Json{{"when", {{"threadId", id}}}, {"reply", {{"thread", reply}}}};
    }

    void connect()
    {
        const std::string cwd = folder.toStdString();
        // The script must be in place before the agent is connected. Statuses appear both as a
        // plain text and as an object with a type, and both forms have to be understood.
        // "th-loaded" names no folder, "th-renamed" is answered with the id of another thread, and
        // "th-silent" gets no answer.
        script({{"account/read", Json::array({Json{{"reply", signedInAccount("owner@example.org")}}})},
                {"thread/read", Json::array({thread("th-idle", {{"cwd", cwd}, {"status", "idle"}}),
                                             thread("th-loaded", {{"status", {{"type", "notLoaded"}}}}),
                                             thread("th-active", {{"cwd", cwd}, {"status", {{"type", "active"}}}}),
                                             thread("th-error", {{"cwd", cwd}, {"status", "systemError"}}),
                                             thread("th-elsewhere", {{"cwd", "/elsewhere"}, {"status", "idle"}}),
                                             Json{{"when", {{"threadId", "th-renamed"}}}, {"reply", {{"thread", {{"id", "th-x"}}}}}},
                                             Json{{"when", {{"threadId", "th-silent"}}}, {"silent", true}}})}});
        connectAgent();
        ASSERT_TRUE(controller.connected) << controller.detail.value_or(QString()).toStdString();
        controller.authenticated = true;
    }

    // Replaces the whole project list, so nothing of an earlier selection remains when a test
    // calls this again.
    void select(const QString &threadId)
    {
        KelvaroProject project;
        project.id = QStringLiteral("p1");
        project.name = QStringLiteral("Проект");
        project.directory = folder;
        project.threadId = threadId;
        controller.projects = {project};
        controller.selectedId = QStringLiteral("p1");
    }

    QString folder;
    // The order of these members matters: the link takes the relay's address and the host takes
    // the link, so each must be built after what it uses. They are destroyed in reverse.
    RelayDouble relay{clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
    RemoteWakeHost host{wakeHostLink(link), PowerHostTools{unused, noKey, noSettings}};
};

TEST_F(WakeReadyProofTest, ReadyOnlyForAnIdleThreadInTheProjectFolder)
{
    connect();
    // An idle thread passes, and so does one that is not loaded and names no folder. An active
    // thread, one in error, one in another folder and a reply for a different thread do not.
    const std::vector<std::pair<QString, bool>> cases{
        {"th-idle", true},       {"th-loaded", true},  {"th-active", false},  {"th-error", false},
        {"th-elsewhere", false}, {"th-renamed", false},
    };
    for (const auto &[threadId, ready] : cases) {
        select(threadId);
        EXPECT_EQ(runTask(host.readyProof()), ready) << threadId.toStdString();
    }

    // A computer at work, or without its agent signed in, is not ready whatever the thread says.
    select("th-idle");
    // Each condition is put back before the next one is broken, so every refusal has a single
    // cause.
    controller.busy = true;
    EXPECT_FALSE(runTask(host.readyProof()));
    controller.busy = false;
    controller.authenticated = false;
    EXPECT_FALSE(runTask(host.readyProof()));
    controller.authenticated = true;
    // A project folder that became a link to another folder is not the one the thread works in.
    std::filesystem::rename(profile.path() / "work", profile.path() / "moved");
    // The path text is still the same for the project and for the thread, so comparing the texts
    // would find them equal. Only resolving the path shows that it now leads to "moved".
    std::filesystem::create_directory_symlink(profile.path() / "moved", profile.path() / "work");
    EXPECT_FALSE(runTask(host.readyProof()));
    // This removes the link and not the folder behind it, which leaves the project with a path
    // that does not exist.
    std::filesystem::remove(profile.path() / "work");
    EXPECT_FALSE(runTask(host.readyProof()));
}

TEST_F(WakeReadyProofTest, AProjectWithAnEmptyFolderIsNotReady)
{
    connect();
    // A thread that names no folder of its own: only the folder check can refuse the empty one.
    select("th-loaded");
    controller.projects.front().directory = QString();
    EXPECT_FALSE(runTask(host.readyProof()));
}

TEST_F(WakeReadyProofTest, AnAgentThatAsksForSignInIsNotReady)
{
    script({{"account/read", Json::array({Json{{"reply", {{"account", nullptr}, {"requiresOpenaiAuth", true}}}}})},
            {"thread/read", Json::array({thread("th-idle", {{"cwd", folder.toStdString()}, {"status", "idle"}})})}});
    connectAgent();
    ASSERT_TRUE(controller.connected) << controller.detail.value_or(QString()).toStdString();
    // The controller's own flag says signed in, and the thread is idle in the right folder. What
    // is left to refuse is the agent's account answer.
    controller.authenticated = true;
    select("th-idle");
    EXPECT_FALSE(runTask(host.readyProof()));
}

TEST_F(WakeReadyProofTest, AnAgentSilentForSixSecondsIsNotReady)
{
    connect();
    select("th-silent");
    // The proof runs in the background here, because it has to be still waiting while the clock is
    // moved.
    RunningTask<bool> proof(host.readyProof());
    waitForRequests(QStringLiteral("thread/read"));
    // The clock may move only once the time limit has been set on it. If it moved earlier, the
    // limit would count from the later time and would not run out below.
    ASSERT_TRUE(waitUntil([&] { return clock.timerDueWithin(RemoteWakeHost::agentLimit); }));
    // One millisecond short of the limit the proof still waits. The last millisecond ends it with
    // a plain "not ready" and not with an exception.
    clock.advance(RemoteWakeHost::agentLimit - 1ms);
    EXPECT_FALSE(proof.done());
    clock.advance(1ms);
    ASSERT_TRUE(proof.finish());
    EXPECT_FALSE(proof.result());
}

} // namespace
} // namespace brevanta::test
