/*
 * Drives a background node and its stop-file reader in process, on a manual clock, and checks
 * which stop requests are taken, which readiness is reported and when the finish action runs. The
 * request cases write one file into a temporary profile and consume it directly. The node cases
 * change the controller, the link or the pending-turn flag, then ask for the readiness or read it
 * back from the status file. Changes that are not announced need a clock step to be seen, and a
 * finish needs the event loop to run, so the order of change, step and wait matters.
 */
#include "app/shell/background_node.h"

#include "app/common/json.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/host/node_stop_request.h"
#include "app/network/network_link.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta::test {
namespace {

namespace fs = std::filesystem;

const QString instance = QStringLiteral("4242-1700000000000000");

// A stop request as the supervisor writes it, issued `ageMs` before the clock's now.
std::string stopRequest(const ManualClock &clock, qint64 ageMs, const QString &instanceId = instance)
{
    // A negative age puts the issue time in the future: -1000 gives one second after the clock's
    // now, while 60'000 gives exactly one minute before it.
    return plainJson(
        {{"schema", 1}, {"command", "stop"}, {"instance_id", instanceId}, {"issued_at", utcIsoText(clock.wallMs() - ageMs)}});
}

// The writer runs inside the test and receives that test's clock, so the ages are measured from
// the same now that the reader uses. The flag serves twice: as the expected result of consume()
// and, negated, as whether the file remains.
struct StopCase
{
    const char *name;
    std::function<void(const fs::path &file, const ManualClock &clock)> write;
    bool taken;
};

class NodeStopRequestTest : public ::testing::TestWithParam<StopCase>
{
protected:
    ManualClock clock;
    TempDir profile;
};

TEST_P(NodeStopRequestTest, TakesOnlyAFreshRequestForThisInstance)
{
    const fs::path file = profile / "node-stop.json";
    GetParam().write(file, clock);

    // symlink_status examines the link itself. Following it would report on the target file
    // instead, and removal of the link would be misjudged.
    EXPECT_EQ(NodeStopRequest(qpath(profile.path()), instance, clock).consume(), GetParam().taken);
    // A taken request is gone; an ignored one stays for the supervisor to replace.
    EXPECT_EQ(fs::exists(fs::symlink_status(file)), !GetParam().taken);
}

// The accepted age runs from 0 to 60'000 ms with both ends included: 61'000 is too old and -1000
// is not yet valid. Each refused case spoils one property of an otherwise acceptable request,
// except the last, which is no JSON at all.
INSTANTIATE_TEST_SUITE_P(
    Requests, NodeStopRequestTest,
    ::testing::Values(
        StopCase{"SixtySecondsOld", [](auto &file, auto &clock) { writeText(file, stopRequest(clock, 60'000)); }, true},
        StopCase{"IssuedNow", [](auto &file, auto &clock) { writeText(file, stopRequest(clock, 0)); }, true},
        StopCase{"SixtyOneSecondsOld", [](auto &file, auto &clock) { writeText(file, stopRequest(clock, 61'000)); }, false},
        StopCase{"ASecondInTheFuture", [](auto &file, auto &clock) { writeText(file, stopRequest(clock, -1000)); }, false},
        StopCase{"AnotherInstance",
                 [](auto &file, auto &clock) { writeText(file, stopRequest(clock, 0, QStringLiteral("4241-1"))); }, false},
        StopCase{"LocalTimeWithoutZone",
                 [](auto &file, auto &clock) {
                     // The text has neither a Z nor an offset and must be read as local time. On a
                     // machine at UTC+3, reading it as UTC would place it almost three hours ahead
                     // and refuse it; on a UTC machine both readings agree. Thirty seconds keeps
                     // the request well inside the window.
                     const QString local = QDateTime::fromMSecsSinceEpoch(clock.wallMs() - 30'000)
                                               .toLocalTime()
                                               .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
                     writeText(file, plainJson({{"schema", 1}, {"command", "stop"}, {"instance_id", instance}, {"issued_at", local}}));
                 },
                 true},
        StopCase{"Exactly2048Bytes",
                 [](auto &file, auto &clock) {
                     // Trailing spaces are valid JSON whitespace, so the content stays acceptable
                     // and only the size is tested. The request must be shorter than 2048 bytes,
                     // or the unsigned subtraction would wrap.
                     const std::string text = stopRequest(clock, 0);
                     writeText(file, text + std::string(2048 - text.size(), ' '));
                 },
                 true},
        StopCase{"2049Bytes",
                 [](auto &file, auto &clock) {
                     // One byte above the limit is enough for a refusal, although the padded text
                     // would still parse.
                     const std::string text = stopRequest(clock, 0);
                     writeText(file, text + std::string(2049 - text.size(), ' '));
                 },
                 false},
        StopCase{"ASymbolicLink",
                 [](auto &file, auto &clock) {
                     // The target holds a fresh, valid request, so the link is the only reason to
                     // refuse it. The relative target resolves against the link's own folder.
                     writeText(file.parent_path() / "elsewhere.json", stopRequest(clock, 0));
                     fs::create_symlink("elsewhere.json", file);
                 },
                 false},
        StopCase{"AnotherCommand",
                 [](auto &file, auto &clock) {
                     writeText(file, plainJson({{"schema", 1}, {"command", "halt"}, {"instance_id", instance},
                                                {"issued_at", utcIsoText(clock.wallMs())}}));
                 },
                 false},
        StopCase{"SchemaAsText",
                 [](auto &file, auto &clock) {
                     // The number 1 written as a string is refused, so the reader checks the type
                     // and does not convert.
                     writeText(file, plainJson({{"schema", "1"}, {"command", "stop"}, {"instance_id", instance},
                                                {"issued_at", utcIsoText(clock.wallMs())}}));
                 },
                 false},
        StopCase{"NotATime",
                 [](auto &file, auto &) {
                     writeText(file, plainJson({{"schema", 1}, {"command", "stop"}, {"instance_id", instance}, {"issued_at", "soon"}}));
                 },
                 false},
        StopCase{"NotJson", [](auto &file, auto &) { writeText(file, "stop"); }, false}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

// A node on a studio profile whose link has no stored session: start restores nothing.
class BackgroundNodeTest : public ::testing::Test
{
protected:
    // Members are constructed before this body runs, so the controller, link and node are built
    // while the studio folder does not exist yet. It has to exist before a status or stop file is
    // written there.
    BackgroundNodeTest()
    {
        fs::create_directories(data / "studio");
        fs::create_directories(data / "work");
    }

    // Everything a ready node needs: an agent signed in, a project folder and an up bridge.
    void makeReady()
    {
        // The selected id must match a project in the list, and that project's directory must
        // exist; the constructor created the work folder. The cases then undo one of these
        // conditions.
        controller.connected = true;
        controller.authenticated = true;
        KelvaroProject project;
        project.id = QStringLiteral("p1");
        project.name = QStringLiteral("Работа");
        project.directory = qpath(data / "work");
        controller.projects.push_back(project);
        controller.selectedId = project.id;
        link.setStateForTest({.relayEnabled = true, .connected = true});
    }

    // A file that cannot be opened gives a null Json. Unlike that, an error thrown while parsing
    // is not caught here and fails the test.
    Json runtimeFile() const
    {
        QFile file(controller.directory + QStringLiteral("/node-runtime.json"));
        return file.open(QIODevice::ReadOnly) ? parseJson(file.readAll(), 1 << 16) : Json();
    }

    // The order is a dependency chain: the clock and folder come before the controller, then the
    // link, then the node that refers to them all. The node's callback reads pendingTurn through
    // this, so a test can flip the flag after construction and the node sees the new value.
    ManualClock clock;
    TempDir data;
    test::ControllerHarness controller{qpath(data / "studio"), clock};
    NetworkLink link{linkHostFor(controller), QUrl(QStringLiteral("https://127.0.0.1:9/kelvaro/")), false, clock};
    bool pendingTurn = false;
    BackgroundNode node{controller, link, [this] { return pendingTurn; }, clock};
};

// The case type takes a reference to the fixture, while the fixture's base is parameterised by the
// case type; this declaration breaks the circle.
class BackgroundNodeReadinessTest;

struct ReadinessCase
{
    const char *name;
    std::function<void(BackgroundNodeReadinessTest &test)> change;
    const char *readiness;
};

// WithParamInterface is used because the base already derives from testing::Test, and
// TestWithParam would bring in a second copy of it. The public accessors exist because the case
// lambdas are not members and cannot reach the protected fields.
class BackgroundNodeReadinessTest : public BackgroundNodeTest, public ::testing::WithParamInterface<ReadinessCase>
{
public:
    test::ControllerHarness &theController() { return controller; }
    NetworkLink &theLink() { return link; }
    BackgroundNode &theNode() { return node; }
    bool &thePendingTurn() { return pendingTurn; }
    void removeWork() { fs::remove_all(data / "work"); }
};

// Starting from a ready node means the reported name can only come from the case's own change. The
// node is not started: readiness() is worked out on request.
TEST_P(BackgroundNodeReadinessTest, TheFirstConditionThatAppliesNamesTheReadiness)
{
    makeReady();
    GetParam().change(*this);
    EXPECT_EQ(node.readiness(), GetParam().readiness);
}

INSTANTIATE_TEST_SUITE_P(
    States, BackgroundNodeReadinessTest,
    ::testing::Values(
        ReadinessCase{"Ready", [](auto &) {}, "ready"},
        ReadinessCase{"PendingTurnWinsOverEverything",
                      [](auto &t) {
                          // Three conditions hold at once here, pending turn, stop and
                          // uncertainty, and the first of them must be the one reported.
                          t.thePendingTurn() = true;
                          t.theNode().requestStop([] {});
                          t.theController().uncertain = true;
                      },
                      "recovery_required"},
        ReadinessCase{"Stopping",
                      [](auto &t) {
                          // Being busy as well shows that a stop outranks a running turn, which
                          // alone would report "busy".
                          t.theController().busy = true;
                          t.theNode().requestStop([] {});
                      },
                      "stopping"},
        ReadinessCase{"Uncertain", [](auto &t) { t.theController().uncertain = true; }, "uncertain"},
        ReadinessCase{"BridgeTurnedOff", [](auto &t) { t.theLink().setStateForTest({.relayEnabled = false}); }, "connection_disabled"},
        ReadinessCase{"AgentSignedOut", [](auto &t) { t.theController().authenticated = false; }, "backend_unavailable"},
        ReadinessCase{"ProjectFolderDeleted", [](auto &t) { t.removeWork(); }, "workspace_unavailable"},
        ReadinessCase{"NoProjectSelected", [](auto &t) { t.theController().selectedId.reset(); }, "workspace_unavailable"},
        ReadinessCase{"BridgeDown", [](auto &t) { t.theLink().setStateForTest({.connected = false}); }, "network_unavailable"},
        ReadinessCase{"TurnRunning", [](auto &t) { t.theController().busy = true; }, "busy"},
        ReadinessCase{"RelayedJobRunning", [](auto &t) {
            // The command has finished but the job has not been released, so it still counts as
            // running even though the controller itself is not busy.
            RelayedJob &job = t.theLink().relayedJob();
            job.admit();
            job.accept(QStringLiteral("job-1"));
            job.finishCommand();
        }, "busy"}),
    [](const ::testing::TestParamInfo<ReadinessCase> &info) { return std::string(info.param.name); });

TEST_F(BackgroundNodeTest, PublishesItsStatusAtStartOnChangesAndEveryFiveSeconds)
{
    makeReady();
    runTask(node.start());

    // The keys are gathered into a vector, so the comparison covers their order in the file as
    // well as their names.
    Json status = runtimeFile();
    std::vector<std::string> keys;
    for (const auto &item : status.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "pid", "instance_id", "mode", "updated_at", "connected",
                                              "backend_ready", "workspace_ready", "execution_ready", "readiness", "busy",
                                              "uncertain", "connection_wanted", "recovery_required", "stop_requested"}));
    EXPECT_EQ(status["instance_id"], node.instanceId().toStdString());
    EXPECT_TRUE(node.instanceId().startsWith(QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')));
    EXPECT_EQ(status["mode"], "background");
    EXPECT_EQ(status["updated_at"], utcIsoText(clock.wallMs()).toStdString());
    EXPECT_EQ(status["readiness"], "ready");
    EXPECT_EQ(status["execution_ready"], true);

    // The clock does not move here, so the new status can only come from the notification.
    controller.busy = true;
    controller.notifyListeners();
    EXPECT_EQ(runtimeFile()["readiness"], "busy");

    // A change the node is not told of shows at the next 5 s pass.
    controller.busy = false;
    clock.advance(BackgroundNode::statusPeriod);
    EXPECT_EQ(runtimeFile()["readiness"], "ready");
    EXPECT_EQ(runtimeFile()["updated_at"], utcIsoText(clock.wallMs()).toStdString());
}

TEST_F(BackgroundNodeTest, AStopWhileIdleShowsInTheStatusThenFinishesOnceAfterTheCurrentEvent)
{
    runTask(node.start());
    int finished = 0;

    node.requestStop([&finished] { ++finished; });

    // The finish action must not run inside requestStop(), so the caller gets control back first.
    // The status already shows the stop by then, and the controller has ceased to accept work.
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(runtimeFile()["stop_requested"], true);
    EXPECT_EQ(runtimeFile()["readiness"], "stopping");
    EXPECT_FALSE(controller.acceptingWork);
    ASSERT_TRUE(waitUntil([&finished] { return finished == 1; }));
    // A further notification after the finish would run the action a second time if the node did
    // not remember that it had finished.
    controller.notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
}

TEST_F(BackgroundNodeTest, AStopWaitsForTheRelayedJobAndTheTurn)
{
    runTask(node.start());
    // Two independent reasons to wait are set up, the controller's turn and an accepted,
    // unreleased relayed job. They are then cleared one at a time.
    controller.busy = true;
    link.relayedJob().admit();
    link.relayedJob().accept(QStringLiteral("job-1"));
    link.relayedJob().finishCommand();
    bool finished = false;

    node.requestStop([&finished] { finished = true; });
    controller.busy = false;
    controller.notifyListeners();
    // Running the event loop gives a wrongly queued finish its chance to fire; without it the next
    // check would pass even if the node had finished too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);

    link.relayedJob().release();
    // Releasing the job is followed by a full status period, so that a periodic pass finds nothing
    // left to wait for.
    clock.advance(BackgroundNode::statusPeriod);
    EXPECT_TRUE(waitUntil([&finished] { return finished; }));
}

TEST_F(BackgroundNodeTest, AStopFileForThisInstanceStopsTheNodeButAPendingTurnNeverFinishes)
{
    bool finished = false;
    // A stop that arrives by file brings no callback with it, so the action has to be registered
    // beforehand.
    node.setFinishAction([&finished] { finished = true; });
    runTask(node.start());
    pendingTurn = true;

    // The request must carry the running node's own id. It is five seconds old when the next pass
    // reads it, well within the accepted minute.
    writeText(data / "studio" / "node-stop.json", stopRequest(clock, 0, node.instanceId()));
    clock.advance(BackgroundNode::statusPeriod);

    // The request is consumed at once although the turn is pending, and the stop is remembered:
    // the finish at the end comes without a second file. Until then the pending turn takes
    // precedence over "stopping" in the readiness.
    EXPECT_FALSE(fs::exists(data / "studio" / "node-stop.json"));
    EXPECT_EQ(runtimeFile()["stop_requested"], true);
    EXPECT_EQ(runtimeFile()["readiness"], "recovery_required");
    clock.advance(BackgroundNode::statusPeriod);
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);

    pendingTurn = false;
    clock.advance(BackgroundNode::statusPeriod);
    EXPECT_TRUE(waitUntil([&finished] { return finished; }));
}

// Both start and stop have a status to publish while the link is in place. The two final checks
// catch different mistakes: replacing the link with a regular file, and writing through it into
// the target. The finish must still arrive, so a status that cannot be written does not hold up
// the stop.
TEST_F(BackgroundNodeTest, ASymbolicLinkAtTheStatusFileOnlySuppressesTheWrite)
{
    writeText(data / "target.json", "{}");
    fs::create_symlink(data / "target.json", data / "studio" / "node-runtime.json");
    bool finished = false;

    runTask(node.start());
    node.requestStop([&finished] { finished = true; });

    EXPECT_TRUE(waitUntil([&finished] { return finished; }));
    EXPECT_TRUE(fs::is_symlink(data / "studio" / "node-runtime.json"));
    EXPECT_EQ(readText(data / "target.json"), "{}");
}

} // namespace
} // namespace brevanta::test
