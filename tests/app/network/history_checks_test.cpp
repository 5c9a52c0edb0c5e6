/*
 * Drives the link's conversation archive, its chat list refresh and its catalog upload one pass at
 * a time, and checks what reaches the relay, the profile directory or a scripted fake agent. In
 * the first two tests the agent gets its replies from environment variables, and in the first its
 * log shows whether it was asked for a thread. The last test feeds canned chat lists to the upload
 * fixture instead. The rows of a table share one fixture and run in order, so requests, stored
 * files and clock time carry over from one row to the next.
 */
#include "app/common/private_files.h"
#include "tests/app/network/link_history_fixture.h"
#include "tests/app/network/vscode_history_upload_fixture.h"

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// The conversation archive mirrors nothing, and binds the profile's history to no network, until
// the link is signed in and its device trusted.
TEST_F(LinkHistory, AnUnconfirmedComputerNeitherBindsItsHistoryNorReadsTheThread)
{
    // Only the connection is set here; sign-in and device trust are left to the rows below.
    link.setStateForTest({.connected = true});
    const Json turns{{{"id", "u1"}, {"status", "completed"}, {"items", {{{"type", "agentMessage"}, {"id", "a1"}, {"text", "Готово"}}}}}};
    ScopedEnvironment environment;
    environment.set("FAKE_APP_SERVER_LOG", (data / "agent.log").string());
    environment.set("FAKE_APP_SERVER_SCRIPT",
                    plainJson({{"account/read", {{{"reply", signedInAccount("a@example.org")}}}},
                               {"thread/read", {{{"reply", {{"thread", {{"id", "th1"}, {"turns", turns}}}}}}}}}));
    runTask(controller.connect(fakeAppServerExecutable()), std::chrono::seconds(20));
    ASSERT_TRUE(controller.connected && controller.authenticated) << controller.detail.value_or(QString()).toStdString();
    KelvaroProject project;
    project.id = QStringLiteral("p1");
    project.name = QStringLiteral("Проект");
    project.threadId = QStringLiteral("th1");
    controller.projects.push_back(project);
    controller.selectedId = project.id;
    // Registered before the refused rows, so an upload made too early would find a working
    // endpoint and show up in the request list.
    answer(QStringLiteral("POST"), QStringLiteral("/api/conversations/archive"), RelayReply::json({{"id", "a1"}}));
    // How often the agent was asked for the thread.
    const auto threadReads = [this] {
        // Until the agent has written its log there is nothing to count, and that stands for no
        // reads.
        if (!pathExists(qpath(data / "agent.log")))
            return 0;
        const QString log = QString::fromStdString(readText(data / "agent.log"));
        // The quotes belong to the search text, so a longer method name that merely begins the
        // same way is not counted.
        return int(log.count(QStringLiteral("\"thread/read\"")));
    };

    const struct
    {
        const char *name;
        // Each row meets one of the two conditions and misses the other, so neither is enough
        // alone.
        NetworkLink::TestState state;
    } cases[] = {
        {"not trusted", {.signedIn = true, .trusted = false}},
        {"signed out", {.signedIn = false, .trusted = true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        link.setStateForTest(c.state);
        runTask(link.tickConversationArchive());
        EXPECT_TRUE(requestsTo(QStringLiteral("/api/conversations/archive")).isEmpty());
        EXPECT_FALSE(pathExists(profileFile(QStringLiteral("conversation-source-owner.json"))));
        EXPECT_EQ(threadReads(), 0);
        clock.advance(15s);
    }

    // Project, thread and relay answer are the same as in the refused rows; only the state
    // differs, so it alone lets the pass bind the history and read the thread.
    link.setStateForTest({.signedIn = true, .trusted = true});
    runTask(link.tickConversationArchive());
    EXPECT_EQ(requestsTo(QStringLiteral("/api/conversations/archive")).size(), 1);
    EXPECT_TRUE(pathExists(profileFile(QStringLiteral("conversation-source-owner.json"))));
    EXPECT_GT(threadReads(), 0);

    // The connected agent is a child process, so the controller lets go of it before the wait for
    // children to end.
    controller.dispose();
    waitForChildProcessesToEnd();
}

TEST_F(LinkHistory, TheChatListIsReadAgainOnceItIsThirtyWholeSecondsOld)
{
    link.setStateForTest({.connected = true});
    // The chat list is read by a short-lived agent of its own, as with no agent connected.
    ScopedEnvironment environment;
    environment.set("FAKE_APP_SERVER_SCRIPT",
                    plainJson({{"thread/list", {{{"reply", {{"data", Json::array()}, {"nextCursor", nullptr}}}}}}}));
    // The controller is never connected in this test, so it is told which program to run for
    // reading the list.
    controller.codexBinary = fakeAppServerExecutable();
    answer(QStringLiteral("POST"), QStringLiteral("/api/vscode-history/catalog"), RelayReply::json({{"protocol", 1}, {"items", Json::array()}}));
    answer(QStringLiteral("GET"), QStringLiteral("/api/vscode-history/work"), RelayReply::json({{"protocol", 1}, {"items", Json::array()}}));

    // The first two rows sit on either side of the limit: a stamp 29,999 ms old is kept, one of
    // 30,000 ms is replaced. A negative age puts the stamp 5 s in the future, which counts as
    // fresh, while text that is no time counts as never read.
    const struct
    {
        const char *name;
        // How long before the pass the list was read; none: the stamp below.
        std::optional<qint64> ageMs;
        std::optional<QString> stamp;
        bool readAgain;
    } cases[] = {
        {"29.999 s old", 29'999, {}, false},
        {"30 s old", 30'000, {}, true},
        {"ahead of the clock", -5'000, {}, false},
        {"not a time", std::nullopt, QStringLiteral("вчера"), true},
        {"never read", std::nullopt, std::nullopt, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken once before the pass: the clock moves only when the test advances it, so a new
        // stamp must equal this very moment.
        const qint64 now = clock.wallMs();
        const std::optional<QString> checkedAt = c.ageMs ? std::optional(utcIsoText(now - *c.ageMs)) : c.stamp;
        controller.vscodeCheckedAt = checkedAt;
        runTask(link.vscodeArchive().tick(), std::chrono::seconds(20));
        // A pass that leaves the list alone must leave the stamp alone too, even one that is ahead
        // of the clock.
        EXPECT_EQ(controller.vscodeCheckedAt != checkedAt, c.readAgain);
        if (c.readAgain) {
            EXPECT_EQ(controller.vscodeCheckedAt, utcIsoText(now));
        }
        clock.advance(3s);
    }
    waitForChildProcessesToEnd();
}

// The second number of a pass is the running total of catalogs sent, not the number sent by that
// pass. The totals go 0, 1, 1, 2: had the empty list left the signature of `one` in place, the
// fourth pass would find its list unchanged and the total would stay at 1.
TEST_F(VscodeHistoryUpload, AnEmptyChatListSendsNoCatalogButStoresItsSignature)
{
    work = Json::array();
    const JsonArray one{chat("t1")};
    const std::pair<JsonArray, std::size_t> passes[] = {
        {JsonArray(), 0}, // nothing to send
        {one, 1},
        {JsonArray(), 1}, // sends nothing, yet replaces the stored signature
        {one, 2},         // so the same list goes again
    };
    for (const auto &[list, sent] : passes) {
        chats = list;
        tick();
        EXPECT_EQ(relay.sentTo(catalogPath).size(), sent);
    }
}

} // namespace
} // namespace brevanta::test
