/*
 * Runs usage accounting against the relay double over a network link, with the manual clock
 * deciding when uploads are due. Once opened, the accounting asks for access, sends its pending
 * rows in batches, and works acknowledgements, relay records or receipts back into the rows. Tests
 * set the ledger's answers, wait until it has seen the expected requests and the accounting is
 * idle, and then compare what the relay received with what the rows hold.
 */
#include "app/usage/usage_accounting.h"

#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/usage/usage_store.h"
#include "local_relay/relay_double.h"
#include "local_relay/relay_usage_routes.h"
#include "tests/app/usage/usage_fixture.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::qpath;

// Keys come in the order the object keeps them. The lists compared with them are not sorted, so
// they also fix the order of the fields sent.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Usage accounting talking to the relay double through a computer's link.
class UsageSyncTest : public ::testing::Test
{
protected:
    UsageSyncTest()
    {
        // Trust in the double's own authority must come before the link's first call.
        relay.authority().trustInThisProcess();
        fs::create_directories(data / "studio");
        test::runTask(agent.start(QString(), QString()));
        // Owned by the accounting once open() has run; `view` is then only the way to change its
        // state.
        view = new test::FakeUsageLink(clock, agent);
        view->state = UsageLinkState{false, base, QStringLiteral("net1"), QStringLiteral("dev1"), true, true};
        view->thread = QStringLiteral("th-live");
        view->directory = qpath(data / "studio");
        view->relay = &link;
        agent.hold(QStringLiteral("thread/read"));
    }

    ~UsageSyncTest() override
    {
        agent.close();
        // The link's calls are ended first, while the accounting that waits for them still exists.
        EXPECT_TRUE(test::disposeAndSettle(link));
        if (usage)
            usage->release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        (void)test::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    }

    // Rows are written before acquire(), since the accounting loads them while it initializes. The
    // file's own scope is null here; each row carries its own.
    void open(const std::vector<Json> &stored = {})
    {
        if (!stored.empty())
            test::storeUsageRows(qpath(data / "studio" / usageStoreName), stored);
        usage = &UsageAccounting::acquire(linkObject, [this] { return std::unique_ptr<UsageLink>(view); });
        QObject::connect(usage, &UsageAccounting::changed, [this] { ++notices; });
        test::runTask(usage->initialized());
    }

    // Returns a copy, which does not follow later changes, or null for an unknown row.
    Json row(int number) const
    {
        const Json *found = usage->row(QString::fromStdString(scope + ":" + sha256Hex(QByteArray::number(number)).toStdString()));
        return found ? *found : Json();
    }

    Json stored(int number, std::int64_t revision, std::int64_t ack) const
    {
        return test::storedUsageRow(scope, number, "completed", revision, ack);
    }

    std::string id(int number) const { return sha256Hex(QByteArray::number(number)).toStdString(); }

    // The relay paths received, in order.
    QStringList paths() const
    {
        QStringList all;
        for (const test::RelayRequest &request : relay.requests())
            all.push_back(request.path);
        return all;
    }

    // The ledger notes a request before its reply has been worked into the rows, so waits ask for
    // this too before a row is checked.
    bool idle() const { return !usage->ticking(); }

    // Members are built in this order: the clock before those that refer to it, the folder before
    // the controller, the controller and relay before the link, and `base` before `scope`.
    test::ManualClock clock;
    test::RelayDouble relay{clock};
    test::RelayUsageLedger ledger{relay};
    test::TempDir data;
    test::ControllerHarness controller{qpath(data / "studio"), clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
    test::ScriptedAgent agent;
    QObject linkObject;
    const QString base = relay.baseUrl().toString();
    const std::string scope = (base + QStringLiteral("|net1")).toStdString();
    test::FakeUsageLink *view = nullptr;
    UsageAccounting *usage = nullptr;
    int notices = 0;
};

TEST_F(UsageSyncTest, AccessComesFirstAndAnEmptyQueueStillIngests)
{
    open();
    ASSERT_TRUE(test::waitUntil([&] { return ledger.ingests().size() == 1 && idle(); }));
    EXPECT_EQ(paths(), QStringList({QStringLiteral("/kelvaro/api/usage/access"), QStringLiteral("/kelvaro/api/usage/ingest")}));
    EXPECT_EQ(ledger.ingests()[0].dump(), R"({"protocol":1,"app_version":"0.27.0+180","requests":[]})");
    EXPECT_TRUE(usage->canView());
    EXPECT_GE(notices, 1);

    // Withdrawn when the identity changes, and asked again under the new one.
    ledger.canView = false;
    view->state.deviceId = QStringLiteral("dev2");
    emit view->changed();
    // Lost at once, before the relay has answered for the new device.
    EXPECT_FALSE(usage->canView());
    ASSERT_TRUE(test::waitUntil([&] { return relay.requests().size() == 3 && idle(); }));
    EXPECT_EQ(paths().last(), QStringLiteral("/kelvaro/api/usage/access")) << "the upload is not due yet";
    EXPECT_FALSE(usage->canView());
}

TEST_F(UsageSyncTest, FortyFivePendingRowsGoAsFortyThenFiveThirtySecondsLater)
{
    std::vector<Json> rows;
    for (int i = 0; i < 45; ++i)
        rows.push_back(stored(i, 2, 1));
    rows.push_back(test::storedUsageRow("https://elsewhere/|net9", 99, "completed", 2, 0));
    open(rows);
    ASSERT_TRUE(test::waitUntil([&] { return ledger.ingests().size() == 1 && idle(); }));
    const Json first = ledger.ingests()[0]["requests"];
    ASSERT_EQ(first.size(), 40u);
    // Fields starting with an underscore stay local, and ai_account is absent while tracking is
    // off.
    EXPECT_EQ(keysOf(first[0]), (std::vector<std::string>{"request_id", "revision", "started_at", "ended_at", "status",
                                                          "operation", "model", "provider", "quality", "counts",
                                                          "max_step_input_tokens", "mixed_models", "segments"}));
    EXPECT_EQ(first[0]["request_id"], id(0));
    EXPECT_EQ(row(0)["_ack"], 2);

    clock.advance(29s);
    QCoreApplication::processEvents();
    EXPECT_EQ(ledger.ingests().size(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return ledger.ingests().size() == 2 && idle(); }));
    const Json second = ledger.ingests()[1]["requests"];
    ASSERT_EQ(second.size(), 5u);
    // The first 40 rows are acknowledged at their revision 2 and no longer pending, so this batch
    // holds rows 40 to 44.
    EXPECT_EQ(second[4]["request_id"], id(44));
    EXPECT_EQ(ledger.rows().count(id(99)), 0u) << "rows of another network stay";
    EXPECT_EQ(relay.requests().size(), 3u) << "one access check a minute";
}

TEST_F(UsageSyncTest, AcknowledgementsAndRelayRecords)
{
    Json counted = stored(2, 5, 0);
    counted["status"] = "failed";
    counted["counts"] = Json{{"input_tokens", 7}, {"cached_input_tokens", 0}, {"cache_write_input_tokens", 0},
                             {"output_tokens", 1}, {"reasoning_output_tokens", 0}, {"total_tokens", 8}};
    counted["request_id"] = id(2);
    // Row 1 has revision 3 but is acknowledged at 2, so it stays pending. Row 2 gets 5 together
    // with a record of revision 5, newer than its own 3, and takes over that record's fields.
    ledger.acks[id(1)] = 2;
    ledger.acks[id(2)] = 5;
    ledger.records[id(2)] = counted;
    open({stored(1, 3, 0), stored(2, 3, 0)});
    ASSERT_TRUE(test::waitUntil([&] { return ledger.ingests().size() == 1 && idle(); }));
    EXPECT_EQ(row(1)["_ack"], 2) << "an older acknowledgement leaves the row pending";
    const Json taken = row(2);
    EXPECT_EQ(taken["revision"], 5);
    EXPECT_EQ(taken["_ack"], 5);
    EXPECT_EQ(taken["status"], "failed");
    EXPECT_EQ(taken["counts"], counted["counts"]);
    EXPECT_EQ(taken["_reconcile"], true);
    EXPECT_TRUE(usage->auditing(QString::fromStdString(scope + ":" + id(2)))) << "the relay's version is audited again";
}

TEST_F(UsageSyncTest, AConflictFetchesOneReceiptPerRowAndIgnoresOlderOnes)
{
    // A 409 refuses the batch as a whole, so the accounting asks for the receipt of each row in
    // it. Row 3 is already acknowledged at its own revision, so it was not in the batch and no
    // receipt is fetched.
    ledger.refuseIngest = 409;
    Json newer = stored(1, 9, 0);
    newer["status"] = "interrupted";
    ledger.records[id(1)] = newer;
    ledger.records[id(2)] = stored(2, 1, 0);
    open({stored(1, 3, 0), stored(2, 3, 0), stored(3, 3, 3)});
    ASSERT_TRUE(test::waitUntil([&] { return ledger.receipts().size() == 2 && idle(); }));
    EXPECT_EQ(ledger.receipts(), QStringList({QString::fromStdString(id(1)), QString::fromStdString(id(2))}));
    // Receipt 9 is newer than 3 and is taken with its acknowledgement; receipt 1 is older than 3,
    // so row 2 stays pending.
    EXPECT_EQ(row(1)["revision"], 9);
    EXPECT_EQ(row(1)["status"], "interrupted");
    EXPECT_EQ(row(1)["_ack"], 9);
    EXPECT_EQ(row(2)["revision"], 3) << "an older receipt is ignored";
    EXPECT_EQ(row(2)["_ack"], 0);

    // Any other failure keeps the batch for a later ingest.
    ledger.refuseIngest = 500;
    test::runTask(usage->sync());
    EXPECT_EQ(row(2)["_ack"], 0);
    EXPECT_EQ(ledger.receipts().size(), 2u);
}

TEST_F(UsageSyncTest, TrackingOnSendsRowsAgainWithTheirAccount)
{
    ledger.aiAccountTracking = 1;
    agent.reply(QStringLiteral("account/read"), Json{{"account", {{"type", "apiKey"}}}});
    // Both rows are acknowledged at revision 3, so neither is pending. Turning tracking on raises
    // this one to 4, which makes it due again.
    Json withAccount = stored(1, 3, 3);
    withAccount["ai_account"] = Json{{"state", "observed"}, {"kind", "chatgpt"}, {"id", "x"}, {"label", "a***@e"}};
    open({withAccount, stored(2, 3, 3)});
    ASSERT_TRUE(test::waitUntil([&] { return ledger.ingests().size() == 1 && idle(); }));
    EXPECT_TRUE(usage->aiAccountTracking());
    const Json body = ledger.ingests()[0];
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"protocol", "app_version", "ai_account", "requests"}));
    // The account at the top is what the agent reports now; the row below keeps the one it was
    // stored with.
    EXPECT_EQ(body["ai_account"].dump(), R"({"state":"unknown","kind":"apiKey"})");
    ASSERT_EQ(body["requests"].size(), 1u) << "only the row with an account goes again";
    EXPECT_EQ(body["requests"][0]["revision"], 4);
    EXPECT_EQ(body["requests"][0]["ai_account"], withAccount["ai_account"]);
    EXPECT_EQ(keysOf(body["requests"][0]).back(), "ai_account");
}

TEST_F(UsageSyncTest, AnIdentityChangeDuringAHeldIngestDiscardsTheReply)
{
    // Replies wait 5 s. The first advance lets the access reply through and the ingest go out; the
    // second releases the ingest reply after the device has changed.
    ledger.delay = 5s;
    open({stored(1, 3, 0)});
    ASSERT_TRUE(test::waitUntil([&] { return relay.requests().size() == 1; }));
    clock.advance(5s);
    ASSERT_TRUE(test::waitUntil([&] { return ledger.ingests().size() == 1; }));
    view->state.deviceId = QStringLiteral("dev2");
    emit view->changed();
    clock.advance(5s);
    ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
    // The scope holds only address and network, so the row keeps its key under dev2 and is still
    // found. A reply that was used would have put 3 here.
    EXPECT_EQ(row(1)["_ack"], 0);
}

TEST_F(UsageSyncTest, TheReportQuery)
{
    const qint64 start = QDateTime::fromString(QStringLiteral("2026-12-01T00:00:00.000Z"), Qt::ISODateWithMs).toMSecsSinceEpoch();
    // One day and 123 ms, to show that milliseconds reach the query.
    const qint64 end = start + 86'400'123;
    // The account id is percent-encoded as UTF-8: é becomes %C3%A9, and the ampersand cannot start
    // a new parameter. user_id precedes ai_account_id in the query, though the arguments come in
    // the other order.
    EXPECT_EQ(usageReportPath(start, end, QStringLiteral("coding"), 50, QStringLiteral("a b/é&"), 7),
              QStringLiteral("/api/usage/report?start=2026-12-01T00%3A00%3A00.000Z&end=2026-12-02T00%3A00%3A00.123Z"
                             "&operation=coding&offset=50&limit=50&user_id=7&ai_account_id=a%20b%2F%C3%A9%26"));
    // Absent filters are left out of the query, not sent empty.
    EXPECT_EQ(usageReportPath(start, end, QStringLiteral("all"), 0, std::nullopt, std::nullopt),
              QStringLiteral("/api/usage/report?start=2026-12-01T00%3A00%3A00.000Z&end=2026-12-02T00%3A00%3A00.123Z"
                             "&operation=all&offset=0&limit=50"));

    ledger.report = Json{{"items", Json::array()}, {"total", 0}};
    open();
    const JsonObject reply = test::runTask(usage->report(start, end, QStringLiteral("household"), 0, std::nullopt, 3));
    EXPECT_EQ(Json(reply).dump(), R"({"items":[],"total":0})");
    ASSERT_EQ(ledger.reportQueries().size(), 1);
    // Only the tail is compared, as the form of the times was checked above.
    EXPECT_TRUE(ledger.reportQueries()[0].endsWith(QStringLiteral("&operation=household&offset=0&limit=50&user_id=3")))
        << ledger.reportQueries()[0].toStdString();
}

} // namespace
} // namespace brevanta
