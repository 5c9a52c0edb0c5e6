/*
 * Runs usage accounting against a scripted agent and a fake link, giving it variants of the
 * messages and replies it reads. Each case goes through eachCase(), which builds a new accounting
 * on its own store, lets the test inject the change, then plays a valid turn and checks the rows.
 * The turn is audited against a session log written to a temporary directory, to which CODEX_HOME
 * points while the fixture lives. The agent, its clock and that log are shared by the cases of a
 * test, while store and accounting are not.
 */
#include "app/usage/usage_accounting.h"

#include "app/common/crypto.h"
#include "app/usage/usage_values.h"
#include "tests/app/host/agent_message_table.h"
#include "tests/app/usage/usage_fixture.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/outside_reply_cases.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::agentEvent;
using test::AgentMessage;
using test::AgentReply;
using test::qpath;

// The session log of th-1's turn-1 as the pinned agent writes it: 10 tokens in, 2 out.
void writeSessionLog(const fs::path &path)
{
    // Wraps a payload in the envelope of a log record and dumps it without line breaks, since the
    // log holds one JSON value per line.
    const auto line = [](Json payload) {
        return Json{{"timestamp", "2026-12-15T09:00:00.000Z"}, {"type", "event_msg"}, {"payload", std::move(payload)}}.dump();
    };
    // The total is the sum of input and output, 10 + 2 = 12. The same counts serve as total and as
    // last usage below, because the log has a single token_count record.
    const Json counts{{"input_tokens", 10}, {"cached_input_tokens", 0}, {"cache_write_input_tokens", 0},
                      {"output_tokens", 2}, {"reasoning_output_tokens", 0}, {"total_tokens", 12}};
    // An ofstream does not create missing directories, so they have to exist before it opens the
    // file.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << line({{"type", "task_started"}, {"turn_id", "turn-1"}}) << "\n"
                        << line({{"type", "token_count"}, {"info", {{"total_token_usage", counts}, {"last_token_usage", counts}}}})
                        << "\n"
                        << line({{"type", "task_complete"}, {"turn_id", "turn-1"}}) << "\n";
}

// Usage accounting of a signed-in, trusted link whose selected chat is th-1, made afresh for each
// case, handed each change of what it reads of the agent.
class AgentUsageFeedTest : public ::testing::Test
{
protected:
    AgentUsageFeedTest()
    {
        test::runTask(agent.start(QString(), QString()));
        // The environment belongs to the whole process, so the old value is kept for the
        // destructor. The separate flag tells an unset variable from one set to an empty string,
        // which the value alone would blur.
        m_home = qEnvironmentVariable("CODEX_HOME");
        m_homeSet = qEnvironmentVariableIsSet("CODEX_HOME");
        qputenv("CODEX_HOME", QFile::encodeName(qpath(dir.path() / "codex")));
        writeSessionLog(logPath());
    }

    ~AgentUsageFeedTest() override
    {
        // The order matters: the agent is closed and the pool's threads are given time to finish
        // before CODEX_HOME changes back. The temporary directory is a member and outlives this
        // body, so work still running finds its files.
        agent.close();
        (void)test::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
        if (m_homeSet)
            qputenv("CODEX_HOME", QFile::encodeName(m_home));
        else
            qunsetenv("CODEX_HOME");
    }

    fs::path logPath() const { return dir.path() / "codex" / "sessions" / "rollout-th-1.jsonl"; }

    // The thread/read reply that names th-1's session log.
    Json threadRead() const
    {
        // Works on a copy, so the shared table keeps its own path. The index relies on thread/read
        // being the second row of usageReplies().
        Json reply = test::usageReplies()[1].valid;
        reply["thread"]["path"] = qpath(logPath()).toStdString();
        return reply;
    }

    // A fresh accounting handed to `run`, then checked and given back: every row is one the queue
    // can keep and the relay can take, and th-1's turn-1 ended as the agent said.
    void eachCase(const std::function<void(UsageAccounting &usage)> &run)
    {
        // Numbered from case-1 upwards, so that rows stored by one case are not found by the next.
        const fs::path store = dir.path() / ("case-" + std::to_string(++m_cases));
        fs::create_directories(store);
        // Owned by nobody until the lambda given to acquire() wraps it in a unique_ptr. That
        // lambda must run no more than once, or the link would have two owners.
        auto *view = new test::FakeUsageLink(clock, agent);
        view->state = UsageLinkState{false, QStringLiteral("https://relay.example"), QStringLiteral("net1"),
                                     QStringLiteral("dev1"), true, true};
        view->thread = QStringLiteral("th-1");
        view->messages = JsonArray{Json{{"role", "user"}, {"text", "Привет"}}};
        view->model = QStringLiteral("gpt-a");
        view->directory = qpath(store);
        const QObject owner;
        UsageAccounting &usage = UsageAccounting::acquire(owner, [view] { return std::unique_ptr<UsageLink>(view); });
        test::runTask(usage.initialized());
        // Valid replies are scripted before run(), so that a test can replace one of them inside
        // it. The account reply is taken by position and must stay the first row of the table.
        agent.reply(QStringLiteral("thread/read"), threadRead());
        agent.reply(QStringLiteral("account/read"), test::usageReplies()[0].valid);
        run(usage);
        // Lets queued handling of the change finish before the valid turn follows.
        QCoreApplication::sendPostedEvents();
        expectStillRecording(usage);
        // Goes over all rows, including those that the changed message itself may have created.
        for (const QString &key : usage.rowKeys())
            expectKeepable(*usage.row(key));
        usage.release();
        // Deferred deletions normally wait for an event loop, which does not run here. Asking for
        // them by type carries them out now, before the next case acquires its accounting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void deliver(const Json &message) { test::deliverAgentLine(agent, message.dump()); }

    // The valid turn after the changed message: started, counted and completed, and audited.
    void expectStillRecording(UsageAccounting &usage)
    {
        // The messages go out in the order of their rows, so the table also decides how the turn
        // unfolds.
        for (const AgentMessage &message : test::usageMessages()) {
            if (message.method == "turn/started" || message.method == "thread/tokenUsage/updated"
                || message.method == "turn/completed")
                deliver(message.valid);
        }
        // The key joins the relay address and network id set in eachCase() with a hash of
        // "thread:turn". The ids must therefore match those in the messages of the table.
        const QString key = QStringLiteral("https://relay.example|net1:") + sha256Hex(QByteArrayLiteral("th-1:turn-1"));
        // ASSERT_TRUE leaves just this helper when the row is missing, so eachCase() still goes on
        // to release the accounting.
        ASSERT_TRUE(usage.row(key)) << "no row of th-1:turn-1";
        // The audit ends on its own time, so the row is looked up again after the wait rather than
        // held across it.
        EXPECT_TRUE(test::waitUntil([&] { return !usage.auditing(key); }));
        const Json &row = *usage.row(key);
        EXPECT_EQ(row.value("status", ""), "completed") << row.dump().substr(0, 400);
        EXPECT_FALSE(row.value("counts", Json()).is_null()) << row.dump().substr(0, 400);
    }

    // A row the store writes and the relay's ingest reads: its fields have their types.
    static void expectKeepable(const Json &row)
    {
        static const std::set<std::string> statuses{"running", "completed", "failed", "interrupted", "unknown"};
        // A strict dump throws on invalid UTF-8. Replacing bad bytes keeps the failure text
        // printable even for such a row, and the strict dump is tested at the end.
        const std::string shown = row.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 400);
        EXPECT_TRUE(statuses.contains(row.value("status", ""))) << shown;
        // An absent field reads as null and fails the type check without throwing.
        EXPECT_TRUE(row.value("revision", Json()).is_number_integer()) << shown;
        const Json counts = row.value("counts", Json());
        // A row without counts is allowed, but counts that are present must be accepted by
        // usageCounts().
        EXPECT_TRUE(counts.is_null() || usageCounts(counts)) << shown;
        const Json account = row.value("ai_account", Json());
        // The object check comes before the state is read, because value() throws on anything but
        // an object.
        EXPECT_TRUE(account.is_null() || (account.is_object() && account.value("state", Json()).is_string())) << shown;
        EXPECT_TRUE(row.value("model", Json()).is_string()) << shown;
        EXPECT_NO_THROW((void)row.dump()) << shown;
    }

    test::TempDir dir;
    test::ManualClock clock;
    test::ScriptedAgent agent;

private:
    QString m_home;
    bool m_homeSet = false;
    int m_cases = 0;
};

TEST_F(AgentUsageFeedTest, EveryChangeOfAMessageLeavesTheRowsKeepableAndTheNextTurnRecorded)
{
    int cases = 0;
    for (const AgentMessage &message : test::usageMessages()) {
        for (const test::ReplyVariant &variant : test::outsideReplyCases(message.valid)) {
            SCOPED_TRACE(message.method + " " + test::describe(variant));
            ++cases;
            eachCase([&](UsageAccounting &) {
                // The first row of usageMessages() serves as the event that opens the turn, so it
                // has to stay first.
                if (message.inTurn)
                    deliver(test::usageMessages().front().valid);
                test::deliverAgentLine(agent, variant.bytes);
            });
        }
    }
    std::cout << cases << " agent messages read by usage\n";
}

TEST_F(AgentUsageFeedTest, EveryChangeOfAReplyLeavesTheRowsKeepable)
{
    int cases = 0;
    for (const AgentReply &reply : test::usageReplies()) {
        // Variants of thread/read are built from the reply that names the log on disk, so those
        // that keep the path still lead to a real file.
        const Json valid = reply.method == QLatin1String("thread/read") ? threadRead() : reply.valid;
        for (const test::ReplyVariant &variant : test::outsideReplyCases(valid)) {
            SCOPED_TRACE(reply.method.toStdString() + " " + test::describe(variant));
            ++cases;
            // Replaces the valid reply that eachCase() has just scripted. The turn played
            // afterwards must still end completed and with counts, even with this reply changed.
            eachCase([&](UsageAccounting &) { test::scriptReply(agent, reply.method, variant); });
        }
    }
    std::cout << cases << " agent replies read by usage\n";
}

} // namespace
} // namespace brevanta
