/*
 * Checks usage accounting from end to end: a text sent through the controller reaches a real agent
 * process, which asks a fake model server, and the agent's events become rows that are synced to a
 * relay double. The tests wait for rows to settle, since the agent and the audits run beside the
 * test, and then compare counts, scope and what the relay's ledger holds. One test also drops the
 * accounting and acquires it anew to see that the rows come back.
 */
#include "app/host/usage_link_adapter.h"

#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/usage/usage_accounting.h"
#include "app/usage/usage_store.h"
#include "local_relay/fake_model_server.h"
#include "local_relay/relay_double.h"
#include "local_relay/relay_usage_routes.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::qpath;

// Two studio turns on the pinned agent CLI, whose fake model reports 10 input and 2 output tokens
// a step, recorded by the usage accounting of a signed-in, trusted link on the relay double.
class UsageAgentTest : public ::testing::Test
{
protected:
    // The order matters: the project and the agent's home with the model's port are in place
    // before the agent is started, and the link has its network and device before the accounting
    // is acquired.
    void SetUp() override
    {
        relay.authority().trustInThisProcess();
        ASSERT_TRUE(QFileInfo(test::codexExecutable()).isExecutable())
            << "The pinned agent CLI is not installed: run `npm ci` in tools/agent (tools/dev does it).";
        fs::create_directories(dir.path() / "studio" / "projects" / "p1");
        controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Проект")});
        controller.selectedId = QStringLiteral("p1");
        home.emplace(model.port());
        test::runTask(controller.connect(test::codexExecutable()), 30s);
        ASSERT_TRUE(controller.connected) << controller.detail.value_or(QString()).toStdString();
        link.setStateForTest({.deviceId = QStringLiteral("dev1"),
                              .networkId = QStringLiteral("net1"),
                              .signedIn = true,
                              .trusted = true});
        usage = &acquireUsage(link, controller);
    }

    void TearDown() override
    {
        // Null if an assertion in SetUp stopped it early; TearDown runs all the same.
        if (usage)
            usage->release();
        // The accounting goes first, then background work is waited for, and after that the link
        // and the controller it was built on are taken down. The second round of deferred deletes
        // clears what their disposal has queued.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        (void)test::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
        link.dispose();
        controller.dispose();
        test::waitForChildProcessesToEnd();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void runTurn(const char *text)
    {
        // The answer is queued before the text is sent, so the model has one ready when the agent
        // asks.
        model.answerText(QStringLiteral("msg-%1").arg(++m_turns), {QStringLiteral("Готово")});
        test::runTask(controller.send(QString::fromUtf8(text)), 30s);
        // Without this check, the wait for the end of the turn would pass at once if no turn had
        // begun.
        ASSERT_TRUE(controller.busy) << controller.detail.value_or(QString()).toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }, 30s)) << controller.phase.toStdString();
    }

    std::string rows() const
    {
        std::string all;
        for (const QString &key : usage->rowKeys())
            all += usage->row(key)->dump() + "\n";
        return all;
    }

    // The exact count matters: before the second row appears, the first one alone would already
    // satisfy the status check.
    bool completedRows(std::size_t count) const
    {
        if (usage->rowKeys().size() != count)
            return false;
        return std::all_of(usage->rowKeys().begin(), usage->rowKeys().end(), [this](const QString &key) {
            return usage->row(key)->at("status") == "completed";
        });
    }

    test::TempDir dir;
    test::FakeModelServer model;
    std::optional<test::CodexAgentHome> home;
    test::ManualClock clock;
    // Members are built from earlier ones, relay from clock, ledger from relay, link from
    // controller and relay, so they must stay in this order; destruction runs in reverse.
    test::RelayDouble relay{clock};
    test::RelayUsageLedger ledger{relay};
    test::ControllerHarness controller{qpath(dir.path() / "studio"), clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
    UsageAccounting *usage = nullptr;

private:
    int m_turns = 0;
};

TEST_F(UsageAgentTest, TwoTurnsGiveTwoCompletedRowsWithTheModelsCounts)
{
    // One step of the fake model, 10 + 2 = 12. The second row must hold it as well, and not the
    // thread's running total of 20 and 4, which shows that the first turn was taken off as its
    // base.
    const Json step{{"input_tokens", 10},  {"cached_input_tokens", 0},     {"cache_write_input_tokens", 0},
                    {"output_tokens", 2}, {"reasoning_output_tokens", 0}, {"total_tokens", 12}};
    runTurn("Ответь коротко");
    ASSERT_TRUE(test::waitUntil([&] { return completedRows(1); }, 30s)) << rows();
    runTurn("Ещё раз");
    ASSERT_TRUE(test::waitUntil([&] { return completedRows(2); }, 30s)) << rows();

    const Json first = *usage->row(usage->rowKeys()[0]);
    const Json second = *usage->row(usage->rowKeys()[1]);
    EXPECT_EQ(first["counts"].dump(), step.dump());
    EXPECT_EQ(second["counts"].dump(), step.dump());
    EXPECT_EQ(second["quality"], "reported");
    for (const Json &row : {first, second}) {
        EXPECT_EQ(row["ai_account"].dump(), R"({"state":"unknown"})");
        EXPECT_EQ(row["segments"], 1);
        EXPECT_EQ(row["_scope"], (relay.baseUrl().toString() + QStringLiteral("|net1")).toStdString());
        EXPECT_EQ(row["_thread"], controller.projects.front().threadId->toStdString());
    }
}

TEST_F(UsageAgentTest, TheRelayHoldsBothRowsAndTheAuditedFirstOneSurvivesARestart)
{
    runTurn("Ответь коротко");
    ASSERT_TRUE(test::waitUntil([&] { return completedRows(1); }, 30s)) << rows();
    const QString firstKey = usage->rowKeys()[0];
    // The live events could not know the thread's totals before its first turn; its session log can.
    ASSERT_TRUE(test::waitUntil([&] { return usage->row(firstKey)->at("quality") == "reported" && !usage->auditing(firstKey); }, 30s))
        << rows();
    runTurn("Ещё раз");
    ASSERT_TRUE(test::waitUntil([&] { return completedRows(2); }, 30s)) << rows();
    // Waits until neither a tick nor the second row's audit is running, so that the sync below
    // sends rows that have settled.
    ASSERT_TRUE(test::waitUntil([&] { return !usage->ticking() && !usage->auditing(usage->rowKeys()[1]); }, 30s));
    test::runTask(usage->sync(), 30s);

    ASSERT_EQ(ledger.rows().size(), 2u);
    for (const auto &[id, row] : ledger.rows()) {
        // Keys with a leading underscore are the recorder's own bookkeeping and stay out of what
        // the relay is sent.
        for (const auto &[key, value] : row.items())
            EXPECT_NE(key.front(), '_') << key;
    }
    const std::string firstId = usage->row(firstKey)->at("request_id");
    EXPECT_EQ(ledger.rows().at(firstId)["quality"], "reported") << "the next ingest carries the audited row";
    EXPECT_EQ(ledger.rows().at(firstId)["revision"], usage->row(firstKey)->at("revision"));

    // A copy, because the row goes away with the instance released next.
    const Json audited = *usage->row(firstKey);
    usage->release();
    usage = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // No work of the old instance may run on beside the new one, which takes up the rows it left.
    ASSERT_TRUE(test::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    usage = &acquireUsage(link, controller);
    test::runTask(usage->initialized());
    // The new instance has seen no turn, so both rows come from what was stored.
    ASSERT_EQ(usage->rowKeys().size(), 2u);
    EXPECT_EQ(usage->row(firstKey)->at("quality"), "reported");
    EXPECT_EQ(usage->row(firstKey)->at("_ack"), audited.at("_ack"));
}

} // namespace
} // namespace brevanta
