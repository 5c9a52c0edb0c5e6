/*
 * Tests the queue file of usage accounting: what a load accepts, when a save happens, what is
 * pruned, and what happens when the file cannot be read or replaced. A test first writes the file
 * it wants loaded, then calls open(), which hands the fake link to the accounting and waits for
 * the load. The manual clock decides when a save is due, but the writing runs on the global thread
 * pool, so tests advance the clock and then poll the file. The plain tests at the end call the
 * rules for relay records and for size directly.
 */
#include "app/usage/usage_store.h"

#include "app/common/crypto.h"
#include "app/common/outside_numbers.h"
#include "app/usage/usage_accounting.h"
#include "tests/app/usage/usage_fixture.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/held_thread_pool.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::qpath;

// The relay address and network id of the link's state, joined by a bar. The fixture's state must
// agree with it, or stored rows would belong to another scope.
const std::string storeScope = "https://relay.test/|net-1";

Json storedRow(int number, const char *status, std::int64_t revision, std::int64_t ack)
{
    return test::storedUsageRow(storeScope, number, status, revision, ack);
}

std::string keyOf(const Json &row)
{
    return test::storedUsageKey(row);
}

// A file that cannot be opened gives null. Indexing null creates empty entries on the way and its
// size() is 0, so a wait can poll the file before it exists.
Json readJson(const fs::path &path)
{
    QFile file(qpath(path));
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    const QByteArray bytes = file.readAll();
    return parseJson(bytes, std::size_t(bytes.size()));
}

// ASSERT_TRUE needs a function returning void, and its failure leaves only this helper, not the
// calling test.
void writeBytes(const fs::path &path, const QByteArray &bytes)
{
    QFile file(qpath(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The mode must be exactly read and write for the owner. symlink_status() looks at the entry
// itself, so a link to a private file does not pass for one.
bool privateFile(const fs::path &path)
{
    return fs::symlink_status(path).permissions() == (fs::perms::owner_read | fs::perms::owner_write);
}

class UsageStoreTest : public ::testing::Test
{
protected:
    UsageStoreTest()
    {
        test::runTask(agent.start(QString(), QString()));
        unopened = std::make_unique<test::FakeUsageLink>(clock, agent);
        view = unopened.get();
        view->state = UsageLinkState{false, QStringLiteral("https://relay.test/"), QStringLiteral("net-1"),
                                     QStringLiteral("dev-1"), true, true};
        view->thread = QStringLiteral("th-live");
        view->directory = qpath(dir.path());
        agent.hold(QStringLiteral("account/read"));
    }

    // The agent is closed and its pending work settled while the accounting still exists; only
    // then is that released and its deferred deletion delivered. A test that releases it by itself
    // must set `usage` to null, or it would be released twice.
    ~UsageStoreTest() override
    {
        agent.close();
        EXPECT_TRUE(test::settlePendingWork());
        if (usage)
            usage->release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The last save runs off the loop; the folder goes only after it.
        (void)test::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    }

    // `unopened` is empty afterwards, so a second open() in one test needs a new link first.
    void open()
    {
        usage = &UsageAccounting::acquire(linkObject, [this] { return std::unique_ptr<UsageLink>(unopened.release()); });
        QObject::connect(usage, &UsageAccounting::changed, [this] { ++notices; });
        test::runTask(usage->initialized());
    }

    void storeRows(const std::vector<Json> &rows) { test::storeUsageRows(qpath(store()), rows, storeScope); }

    // A change of the rows: a new request in the selected project.
    void change(const char *turn)
    {
        agent.notify(QStringLiteral("turn/started"), Json{{"threadId", "th-live"}, {"turn", {{"id", turn}}}});
        QCoreApplication::processEvents();
    }

    fs::path store() const { return dir / usageStoreName; }

    test::TempDir dir;
    test::ManualClock clock;
    test::ScriptedAgent agent;
    QObject linkObject;
    // The link until open() hands it over; `view` stays on it after.
    std::unique_ptr<test::FakeUsageLink> unopened;
    test::FakeUsageLink *view = nullptr;
    UsageAccounting *usage = nullptr;
    int notices = 0;
};

TEST_F(UsageStoreTest, ARunningRowLoadsUnknownAndIsSavedAfter400Ms)
{
    Json running = storedRow(1, "running", 4, 4);
    running["counts"] = Json{{"input_tokens", 5}, {"cached_input_tokens", 0}, {"cache_write_input_tokens", 0},
                             {"output_tokens", 1}, {"reasoning_output_tokens", 0}, {"total_tokens", 6}};
    Json oldCategory = storedRow(2, "completed", 2, 2);
    oldCategory["_category_version"] = 1;
    Json badId = storedRow(3, "completed", 1, 0);
    badId["request_id"] = "ABC";
    Json badRevision = storedRow(4, "completed", 1, 0);
    badRevision["revision"] = "7";
    Json badParts = storedRow(5, "completed", 1, 0);
    badParts["_parts"] = Json::array();
    // Counts no change could raise by one: the load itself would raise this revision.
    const Json endlessRevision = storedRow(7, "running", std::numeric_limits<std::int64_t>::max(), 0);
    Json endlessSegments = storedRow(8, "completed", 1, 0);
    endlessSegments["segments"] = std::numeric_limits<std::int64_t>::max();
    const Json last = storedRow(6, "unknown", 1, 0);
    // Eight entries go in and three come back: the running row, the one with the old category
    // version and the last.
    storeRows({running, oldCategory, badId, badRevision, badParts, endlessRevision, endlessSegments, last});
    const std::string before = readJson(store()).dump();

    open();
    ASSERT_EQ(usage->rowKeys().size(), 3u) << "entries that are not rows are skipped, not the rows after them";
    const Json *loaded = usage->row(QString::fromStdString(keyOf(running)));
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["status"], "unknown");
    EXPECT_EQ((*loaded)["quality"], "partial");
    // The new status raises revision 4 to 5, above the acknowledged 4, so the row is pending
    // again.
    EXPECT_EQ((*loaded)["revision"], 5);
    EXPECT_EQ((*usage->row(QString::fromStdString(keyOf(oldCategory))))["_reclassify"], true);

    clock.advance(399ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(readJson(store()).dump(), before) << "not yet saved";
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return readJson(store())["rows"][keyOf(running)]["status"] == "unknown"; }));
    EXPECT_TRUE(privateFile(store()));
    EXPECT_EQ(readJson(store())["rows"].size(), 3u);
    EXPECT_FALSE(fs::exists(dir / "token-usage-v1.json.tmp"));
}

TEST_F(UsageStoreTest, ChangesWithin400MsGiveOneSave)
{
    open();
    // Each change starts the 400 ms anew: the save is due at 400, then 700, then 1000. The check
    // for no file stands at 999 ms, and the last millisecond brings one save with all three rows.
    change("t1");
    clock.advance(300ms);
    change("t2");
    clock.advance(300ms);
    change("t3");
    clock.advance(399ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(fs::exists(store()));
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(store()); }));
    const Json saved = readJson(store());
    EXPECT_EQ(saved["rows"].size(), 3u);
    EXPECT_EQ(saved["schema"], 1);
    EXPECT_EQ(saved["scope"], storeScope);
    EXPECT_EQ(saved["device"], "dev-1");
    EXPECT_TRUE(privateFile(store()));
}

TEST_F(UsageStoreTest, TheLastReleaseWritesWhatChangedWhileASaveWasWriting)
{
    open();
    // Held only after open(), so the load cannot get stuck behind it.
    test::HeldThreadPool pool;
    change("t1");
    // The save falls due with only t1 in it and is held; t2 then makes the queue newer than that
    // save.
    clock.advance(400ms);
    change("t2");
    usage->release();
    usage = nullptr;
    EXPECT_EQ(readJson(store())["rows"].size(), 2u) << "written before the release returned";

    // The held save of the first change finds the newer queue written and keeps it.
    pool.release();
    ASSERT_TRUE(test::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    EXPECT_EQ(readJson(store())["rows"].size(), 2u);
    EXPECT_TRUE(privateFile(store()));
}

TEST_F(UsageStoreTest, PruningKeepsRunningAndUnacknowledgedRows)
{
    // Of 1600 rows, 100 must go to reach 1500. With 150 prunable rows just 100 are removed; with
    // 50 all of them are, and the queue stays at 1550 because the others still wait for the relay.
    for (const int prunable : {150, 50}) {
        SCOPED_TRACE(prunable);
        std::vector<Json> rows;
        for (int i = 0; i < 1600; ++i)
            rows.push_back(i < prunable ? storedRow(i, "completed", 3, 3) : storedRow(i, i % 2 ? "completed" : "failed", 3, 2));
        // Loading turns this row to unknown and raises its revision to 4, as the first test shows,
        // so it is above the acknowledged 3 when pruning runs. That change also makes a save due
        // without a call of change().
        rows.back() = storedRow(1599, "running", 3, 3);
        storeRows(rows);
        open();
        ASSERT_EQ(usage->rowKeys().size(), 1600u);
        clock.advance(UsageAccounting::saveDelay);
        ASSERT_TRUE(test::waitUntil([&] { return readJson(store())["rows"].size() != 1600; }));
        const std::size_t left = prunable == 150 ? 1500 : 1550;
        EXPECT_EQ(readJson(store())["rows"].size(), left);
        EXPECT_EQ(usage->rowKeys().size(), left);
        EXPECT_FALSE(usage->row(QString::fromStdString(keyOf(rows.front()))));
        EXPECT_TRUE(usage->row(QString::fromStdString(keyOf(rows.back())))) << "a running row stays";
        usage->release();
        usage = nullptr;
        // The next round acquires with the same linkObject, so the old accounting has to be gone
        // before a new link is offered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        unopened = std::make_unique<test::FakeUsageLink>(clock, agent);
        view = unopened.get();
        view->state = UsageLinkState{false, QStringLiteral("https://relay.test/"), QStringLiteral("net-1"),
                                     QStringLiteral("dev-1"), true, true};
        view->directory = qpath(dir.path());
        // A save still running could write over the file that the next round stores.
        ASSERT_TRUE(test::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    }
}

TEST_F(UsageStoreTest, AnOversizedQueueIsNotReadAndIsKeptAsideOnce)
{
    QByteArray bytes = QByteArray::fromStdString(
        Json{{"schema", 1}, {"scope", storeScope}, {"device", "dev-1"}, {"rows", {{keyOf(storedRow(1, "completed", 1, 0)), storedRow(1, "completed", 1, 0)}}}}.dump());
    // Trailing spaces are valid JSON white space, so the queue stays well formed with its one row,
    // and only its size can keep it from being read.
    bytes.append(QByteArray(usageStoreLimit + 1 - bytes.size(), ' '));
    writeBytes(store(), bytes);
    open();
    EXPECT_TRUE(usage->rowKeys().empty()) << "32 MiB and one byte are not read";

    change("t1");
    clock.advance(UsageAccounting::saveDelay);
    ASSERT_TRUE(test::waitUntil([&] { return readJson(store())["rows"].size() == 1; }));
    EXPECT_EQ(fs::file_size(dir / usageDamagedName), std::uintmax_t(usageStoreLimit + 1));
    EXPECT_TRUE(privateFile(dir / usageDamagedName));

    // The short length is a mark: if a later save put a file aside again, the size would no longer
    // be 10.
    fs::resize_file(dir / usageDamagedName, 10);
    change("t2");
    clock.advance(UsageAccounting::saveDelay);
    ASSERT_TRUE(test::waitUntil([&] { return readJson(store())["rows"].size() == 2; }));
    EXPECT_EQ(fs::file_size(dir / usageDamagedName), 10u) << "kept once";
}

TEST_F(UsageStoreTest, ASymbolicLinkIsNeitherReadNorReplacedAndTheSaveRetries)
{
    const QByteArray elsewhere = QByteArray::fromStdString(
        Json{{"schema", 1}, {"rows", {{keyOf(storedRow(1, "completed", 1, 0)), storedRow(1, "completed", 1, 0)}}}}.dump());
    // The target holds a readable row, so an empty queue after open() shows that the link was not
    // followed.
    writeBytes(dir / "elsewhere.json", elsewhere);
    fs::create_symlink(dir / "elsewhere.json", store());
    open();
    EXPECT_TRUE(usage->rowKeys().empty());
    notices = 0;

    change("t1");
    clock.advance(UsageAccounting::saveDelay);
    ASSERT_TRUE(test::waitUntil([&] { return notices >= 1; }));
    // No new change is made. The row from t1 stays in memory through the failures and is what the
    // save at the end writes.
    clock.advance(UsageAccounting::saveDelay);
    ASSERT_TRUE(test::waitUntil([&] { return notices >= 2; })) << "retried 400 ms later";
    EXPECT_TRUE(fs::is_symlink(store()));
    QFile target(qpath(dir / "elsewhere.json"));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), elsewhere);

    // A link at the sibling fails the save too; a regular sibling left by a crash is replaced.
    fs::remove(store());
    fs::create_symlink(dir / "elsewhere.json", dir / "token-usage-v1.json.tmp");
    const int failures = notices;
    clock.advance(UsageAccounting::saveDelay);
    ASSERT_TRUE(test::waitUntil([&] { return notices > failures; }));
    EXPECT_FALSE(fs::exists(store()));
    fs::remove(dir / "token-usage-v1.json.tmp");
    // Created with the process's default mode, yet the saved file must be private, so the
    // leftover's mode must not carry over.
    writeBytes(dir / "token-usage-v1.json.tmp", "left by a crash");
    clock.advance(UsageAccounting::saveDelay);
    ASSERT_TRUE(test::waitUntil([&] { return readJson(store())["rows"].size() == 1; }));
    EXPECT_TRUE(privateFile(store()));
}

// The relay's version of a row is taken only with counts that local changes can go on raising by
// one each: up to the largest integer every JSON reader holds exactly.
TEST(UsageTakeRecord, TakesOnlyCountsLocalChangesCanStillRaise)
{
    // `largest - 1` could be raised once more without overflow, yet it is refused: the limit is
    // exactness in JSON, not the range of the type.
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    const struct
    {
        const char *key;
        std::int64_t value;
        bool taken;
    } cases[] = {
        {"revision", largestExactInteger, true},
        {"revision", largestExactInteger + 1, false},
        {"revision", largest - 1, false},
        {"segments", largestExactInteger, true},
        {"segments", largest - 1, false},
        {"max_step_input_tokens", largest - 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
        // The record differs from the row in one field only. In the segments cases both have
        // revision 2, so an equal revision is accepted too.
        Json row = storedRow(1, "completed", 2, 0);
        Json record = row;
        record[c.key] = c.value;
        EXPECT_EQ(usageTakeRecord(row, record), c.taken);
        // A refused record leaves the row's value as it was, for example revision 2 or segments 1.
        EXPECT_EQ(row[c.key], c.taken ? Json(c.value) : storedRow(1, "completed", 2, 0)[c.key]);
    }
}

TEST(UsageStoreWrite, RefusesMoreThan32MiB)
{
    test::TempDir dir;
    const QString path = qpath(dir / "queue.json");
    EXPECT_EQ(test::failureMessage([&] { writeUsageStore(path, QByteArray(usageStoreLimit + 1, ' ')); }),
              QStringLiteral("Очередь учёта заполнена"));
    EXPECT_FALSE(fs::exists(dir / "queue.json"));
}

} // namespace
} // namespace brevanta
