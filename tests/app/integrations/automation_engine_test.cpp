#include "app/integrations/automation_engine.h"

#include "app/common/completion.h"
#include "app/common/failures.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"
#include "tests/support/scoped_utc.h"
#include "tests/support/temp_dir.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::qpath;

const QString damagedText =
    QStringLiteral("Расписание повреждено или результат неизвестен. Автозапуск остановлен; исходный файл сохранён.");
const QString unsavedText = QStringLiteral("Не удалось сохранить журнал. Автозапуск остановлен.");

// 2030-01-01T10:00:00Z
constexpr qint64 tenOClockMs = 1'893'492'000'000;

Json job(const std::string &id, const std::string &nextAt = "2030-01-01T10:00:00.000Z", Json interval = 3600,
         const std::string &thread = "th-1")
{
    return {{"id", id},           {"title", "Проверка"}, {"prompt", "Проверь сборку"}, {"project_id", "project-1"},
            {"thread_id", thread}, {"next_at", nextAt},  {"interval_seconds", std::move(interval)}, {"enabled", true}};
}

Json run(const std::string &id, const std::string &jobId, const std::string &status, Json turnId = nullptr)
{
    return {{"id", id},          {"job_id", jobId},     {"title", "Проверка"}, {"thread_id", "th-1"}, {"turn_id", std::move(turnId)},
            {"due_at", "2030-01-01T00:00:00.000Z"}, {"started_at", "2030-01-01T00:00:01.000Z"}, {"status", status}};
}

Json journal(JsonArray jobs, JsonArray runs = {})
{
    return Json{{"schema", 1}, {"jobs", std::move(jobs)}, {"runs", std::move(runs)}};
}

class AutomationEngineTest : public testing::Test
{
protected:
    fs::path path() const { return dir.path() / "automations.json"; }
    void write(const Json &content) { test::writeText(path(), plainJson(content)); }
    Json saved() const { return Json::parse(test::readText(path())); }
    std::string savedRun(std::size_t index, const char *key) const
    {
        return saved().at("runs").at(index).at(key).get<std::string>();
    }

    // The controller's side of a run: records what it saw, then binds the turn, fails or does nothing.
    QCoro::Task<> send(ScheduledJob sentJob, QString runId)
    {
        sent.push_back(sentJob.id);
        statusWhenSent = savedRun(saved().at("runs").size() - 1, "status");
        if (duringSend)
            duringSend(runId);
        if (binds)
            engine.bind(runId, sentJob.threadId, QStringLiteral("turn-%1").arg(sent.size()));
        if (fails)
            throw StateRefusal(QStringLiteral("Чат или готовность изменились"));
        co_return;
    }

    void tick() { test::runTask(engine.tick()); }

    test::TempDir dir;
    test::ManualClock clock{tenOClockMs};
    std::set<QString> readyJobs{QStringLiteral("job-1"), QStringLiteral("job-2")};
    bool binds = true;
    bool fails = false;
    std::vector<QString> sent;
    std::string statusWhenSent;
    std::function<void(const QString &runId)> duringSend;
    AutomationEngine engine{qpath(dir.path()),
                            [this](const ScheduledJob &sentJob, const QString &runId) { return send(sentJob, runId); },
                            [this](const ScheduledJob &asked) { return readyJobs.contains(asked.id); }, clock};
};

// `count` characters outside the basic plane, two UTF-16 units each, as UTF-8.
std::string twoUnitCharacters(int count)
{
    std::string text;
    for (int at = 0; at < count; ++at)
        text += "\xF0\x9F\x93\x85";
    return text;
}

TEST_F(AutomationEngineTest, AMissingJournalIsHealthyAndNoFileAppearsUntilAChange)
{
    engine.start();
    tick();
    EXPECT_FALSE(engine.fault());
    EXPECT_TRUE(engine.jobs().empty());
    EXPECT_FALSE(fs::exists(path()));

    engine.add(3600, QDateTime::fromMSecsSinceEpoch(tenOClockMs + 60'000, Qt::UTC), "project-1", "  Проверь сборку ",
               "th-1", " Сборка ");
    const Json stored = saved().at("jobs").at(0);
    EXPECT_EQ(stored.at("title"), "Сборка");
    EXPECT_EQ(stored.at("prompt"), "Проверь сборку");
    EXPECT_EQ(stored.at("next_at"), "2030-01-01T10:01:00.000Z");
    EXPECT_EQ(stored.at("interval_seconds"), 3600);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(stored.at("id").get<QString>()).hasMatch());
    const Json whole = saved();
    std::vector<std::string> keys;
    for (const auto &[key, value] : whole.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "jobs", "runs"}));
}

TEST_F(AutomationEngineTest, AJournalThatBreaksARuleStopsAutomaticRunsAndStaysAsItWas)
{
    JsonArray fiftyJobs;
    for (int index = 0; index < 51; ++index)
        fiftyJobs.push_back(job("job-" + std::to_string(index)));
    JsonArray twoHundredRuns(201, run("run-0", "job-1", "completed"));
    auto withJob = [](const char *key, Json value) {
        Json changed = job("job-1");
        changed[key] = std::move(value);
        return journal({changed});
    };
    Json runWithoutThread = run("run-1", "job-1", "completed");
    runWithoutThread.erase("thread_id");
    const struct
    {
        const char *name;
        Json content;
    } cases[] = {
        {"51 jobs", journal(fiftyJobs)},
        {"201 runs", journal({job("job-1")}, twoHundredRuns)},
        {"duplicate ids", journal({job("job-1"), job("job-1")})},
        {"a run without a thread", journal({job("job-1")}, {runWithoutThread})},
        {"a run of an unknown status", journal({job("job-1")}, {run("run-1", "job-1", "done")})},
        {"a 121-unit title", withJob("title", std::string(121, 'a'))},
        {"a blank prompt", withJob("prompt", " \n ")},
        {"a 4001-unit prompt", withJob("prompt", std::string(4001, 'a'))},
        {"a title of 61 characters of two units each", withJob("title", twoUnitCharacters(61))},
        {"a prompt of 2001 characters of two units each", withJob("prompt", twoUnitCharacters(2001))},
        {"an id of 161 characters", withJob("id", std::string(161, 'a'))},
        {"an empty thread", withJob("thread_id", "")},
        {"interval 299", withJob("interval_seconds", 299)},
        {"interval 31,536,001", withJob("interval_seconds", 31'536'001)},
        {"interval 3600.0", withJob("interval_seconds", 3600.0)},
        {"no interval key", [] { Json changed = journal({job("job-1")}); changed["jobs"][0].erase("interval_seconds"); return changed; }()},
        {"enabled \"true\"", withJob("enabled", "true")},
        {"an unreadable time", withJob("next_at", "завтра")},
        {"schema 2", Json{{"schema", 2}, {"jobs", Json::array()}, {"runs", Json::array()}}},
        {"runs missing", Json{{"schema", 1}, {"jobs", Json::array()}}},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        write(entry.content);
        const std::string before = test::readText(path());
        AutomationEngine reader(qpath(dir.path()), nullptr, nullptr, clock);
        reader.start();
        EXPECT_EQ(reader.fault(), damagedText);
        EXPECT_EQ(test::readText(path()), before);
        EXPECT_EQ(test::failureMessage([&] { reader.remove(QStringLiteral("job-1")); }), damagedText);
        reader.dispose();
    }
}

TEST_F(AutomationEngineTest, TheLimitsThemselvesAreRead)
{
    JsonArray fiftyJobs;
    for (int index = 0; index < 50; ++index)
        fiftyJobs.push_back(job("job-" + std::to_string(index)));
    Json full = journal(fiftyJobs, JsonArray(200, run("run-0", "job-1", "completed")));
    full["jobs"][0]["title"] = std::string(120, 'a');
    full["jobs"][0]["interval_seconds"] = 300;
    full["jobs"][1]["interval_seconds"] = 31'536'000;
    full["jobs"][2]["id"] = std::string(160, 'b');
    // The limits count UTF-16 units: 60 and 2,000 characters of two units each are read.
    full["jobs"][3]["title"] = twoUnitCharacters(60);
    full["jobs"][3]["prompt"] = twoUnitCharacters(2000);
    std::string text = plainJson(full);
    text.append(std::size_t(1 << 20) - text.size(), ' ');
    test::writeText(path(), text);
    engine.load();
    EXPECT_FALSE(engine.fault());
    EXPECT_EQ(engine.jobs().size(), 50u);
    EXPECT_EQ(engine.runs().size(), 200u);

    test::writeText(path(), text + " ");
    AutomationEngine larger(qpath(dir.path()), nullptr, nullptr, clock);
    larger.load();
    EXPECT_EQ(larger.fault(), damagedText);
}

TEST_F(AutomationEngineTest, ASymlinkedJournalIsRefusedAndLeftAlone)
{
    test::writeText(dir.path() / "elsewhere.json", plainJson(journal({job("job-1")}, {run("run-1", "job-1", "running")})));
    fs::create_symlink(dir.path() / "elsewhere.json", path());
    engine.start();
    EXPECT_EQ(engine.fault(), damagedText);
    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_EQ(Json::parse(test::readText(dir.path() / "elsewhere.json")).at("runs").at(0).at("status"), "running");
}

TEST_F(AutomationEngineTest, ARestartTurnsOpenRunsUnknownDisablesTheirJobsAndRewritesAtOnce)
{
    Json unknownKeys = run("run-2", "job-2", "running", "turn-2");
    unknownKeys["note"] = "kept";
    write(journal({job("job-1"), job("job-2"), job("job-3")}, {run("run-1", "job-1", "accepted"), unknownKeys}));
    engine.load();
    EXPECT_FALSE(engine.fault());
    const Json stored = saved();
    EXPECT_EQ(stored.at("runs").at(0).at("status"), "unknown");
    EXPECT_EQ(stored.at("runs").at(1).at("status"), "unknown");
    EXPECT_EQ(stored.at("runs").at(1).at("note"), "kept");
    EXPECT_EQ(stored.at("jobs").at(0).at("enabled"), false);
    EXPECT_EQ(stored.at("jobs").at(1).at("enabled"), false);
    EXPECT_EQ(stored.at("jobs").at(2).at("enabled"), true);
    EXPECT_TRUE(engine.unresolved());
    EXPECT_EQ(engine.active()->at("id"), "run-2");
    EXPECT_EQ(engine.runs().front().at("id"), "run-2") << "newest first";
}

TEST_F(AutomationEngineTest, AFailedRewriteOfOpenRunsIsAReadFault)
{
    write(journal({job("job-1")}, {run("run-1", "job-1", "accepted")}));
    // A leftover sibling that is a directory cannot be cleared, so the rewrite fails.
    fs::create_directories(dir.path() / "automations.json.tmp" / "inside");
    engine.load();
    EXPECT_EQ(engine.fault(), damagedText);
}

TEST_F(AutomationEngineTest, TimesKeepTheirMicrosecondsAndZones)
{
    test::ScopedTimeZone zone("UTC-3");
    write(journal({job("job-1", "2030-01-01T10:00:00.123456Z"), job("job-2", "2030-01-01T13:00:00+03:00"),
                   job("job-3", "2030-01-01T13:30:00")}));
    engine.load();
    engine.enable(QStringLiteral("job-1"), false);
    const Json stored = saved();
    EXPECT_EQ(stored.at("jobs").at(0).at("next_at"), "2030-01-01T10:00:00.123456Z");
    EXPECT_EQ(stored.at("jobs").at(1).at("next_at"), "2030-01-01T10:00:00.000Z");
    EXPECT_EQ(stored.at("jobs").at(2).at("next_at"), "2030-01-01T10:30:00.000Z") << "no zone is local time";
}

TEST_F(AutomationEngineTest, ADueRunIsOnDiskBeforeItIsSentAndFollowsItsTurnToTheEnd)
{
    write(journal({job("job-1", "2030-01-01T10:00:10.000Z")}));
    engine.start();
    QSignalSpy changes(&engine, &AutomationEngine::changed);
    clock.advance(5s);
    EXPECT_TRUE(sent.empty());
    clock.advance(5s);
    ASSERT_EQ(sent, std::vector<QString>{QStringLiteral("job-1")});
    EXPECT_EQ(statusWhenSent, "accepted");
    EXPECT_EQ(savedRun(0, "status"), "running");
    EXPECT_EQ(savedRun(0, "turn_id"), "turn-1");
    EXPECT_EQ(savedRun(0, "due_at"), "2030-01-01T10:00:10.000Z");
    EXPECT_EQ(savedRun(0, "started_at"), "2030-01-01T10:00:10.000Z");
    EXPECT_EQ(saved().at("jobs").at(0).at("next_at"), "2030-01-01T11:00:10.000Z");
    EXPECT_GE(changes.count(), 2);

    clock.advance(5s);
    EXPECT_EQ(sent.size(), 1u) << "no new run while one is unresolved";
    engine.complete(QStringLiteral("th-1"), QStringLiteral("turn-1"), QStringLiteral("completed"));
    const Json record = saved().at("runs").at(0);
    std::vector<std::string> keys;
    for (const auto &[key, value] : record.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "job_id", "title", "thread_id", "turn_id", "due_at", "started_at", "status",
                                              "finished_at"}));
    EXPECT_EQ(record.at("status"), "completed");
    EXPECT_EQ(record.at("finished_at"), "2030-01-01T10:00:15.000Z");
    EXPECT_EQ(saved().at("jobs").at(0).at("enabled"), true) << "a repeating job stays on";
    EXPECT_FALSE(engine.unresolved());

    engine.dispose();
    clock.advance(1h);
    EXPECT_EQ(sent.size(), 1u) << "a disposed engine no longer ticks";
}

TEST_F(AutomationEngineTest, LatenessDecidesBetweenSendingAndExpiring)
{
    const struct
    {
        const char *nextAt;
        Json interval;
        bool sends;
        const char *status;
        const char *nextAfter;
        bool enabledAfter;
    } cases[] = {
        {"2030-01-01T09:45:00.000Z", nullptr, true, "running", "2030-01-01T09:45:00.000Z", false},
        {"2030-01-01T09:44:59.999999Z", nullptr, false, "expired", "2030-01-01T09:44:59.999999Z", false},
        {"2030-01-01T07:30:00.000Z", 3600, false, "expired", "2030-01-01T10:30:00.000Z", true},
        {"2030-01-01T09:55:00.000Z", 300, true, "running", "2030-01-01T10:05:00.000Z", true},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.nextAt);
        write(journal({job("job-1", entry.nextAt, entry.interval)}));
        sent.clear();
        AutomationEngine ticking(qpath(dir.path()), [this](const ScheduledJob &j, const QString &r) { return send(j, r); },
                                 [](const ScheduledJob &) { return true; }, clock);
        binds = false;
        duringSend = [&](const QString &runId) { ticking.bind(runId, QStringLiteral("th-1"), QStringLiteral("turn-1")); };
        test::runTask(ticking.tick());
        EXPECT_EQ(sent.size(), entry.sends ? 1u : 0u);
        EXPECT_EQ(savedRun(0, "status"), entry.status);
        EXPECT_EQ(saved().at("jobs").at(0).at("next_at"), entry.nextAfter);
        EXPECT_EQ(saved().at("jobs").at(0).at("enabled"), entry.enabledAfter);
        ticking.dispose();
    }
}

TEST_F(AutomationEngineTest, AnHourlyJobHandledLateExpiresAndMovesToTheNextWholeHour)
{
    test::ManualClock late(tenOClockMs + (2 * 3600 + 30 * 60 + 7) * 1000);
    write(journal({job("job-1")}));
    AutomationEngine ticking(qpath(dir.path()), nullptr, [](const ScheduledJob &) { return true; }, late);
    test::runTask(ticking.tick());
    EXPECT_EQ(savedRun(0, "status"), "expired");
    EXPECT_EQ(savedRun(0, "started_at"), "2030-01-01T12:30:07.000Z");
    EXPECT_EQ(saved().at("jobs").at(0).at("next_at"), "2030-01-01T13:00:00.000Z");
    EXPECT_FALSE(ticking.unresolved());
}

TEST_F(AutomationEngineTest, ALaterJobWhoseChatIsReadyRunsFirst)
{
    write(journal({job("job-1", "2030-01-01T09:59:00.000Z"), job("job-2", "2030-01-01T09:59:30.000Z")}));
    readyJobs = {QStringLiteral("job-2")};
    tick();
    EXPECT_EQ(sent, std::vector<QString>{QStringLiteral("job-2")});
    EXPECT_EQ(saved().at("jobs").at(0).at("next_at"), "2030-01-01T09:59:00.000Z") << "the waiting job keeps its time";
}

TEST_F(AutomationEngineTest, ASendWithoutABoundTurnLeavesTheOutcomeUnknownUntilAcknowledged)
{
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "the send failed" : "the send returned");
        fs::remove(path());
        write(journal({job("job-1", "2030-01-01T09:59:00.000Z"), job("job-2", "2030-01-01T09:59:30.000Z")}));
        AutomationEngine ticking(qpath(dir.path()), [this](const ScheduledJob &j, const QString &r) { return send(j, r); },
                                 [](const ScheduledJob &) { return true; }, clock);
        binds = false;
        fails = failing;
        sent.clear();
        test::runTask(ticking.tick());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(savedRun(0, "status"), "unknown");
        EXPECT_EQ(saved().at("jobs").at(0).at("enabled"), false);

        test::runTask(ticking.tick());
        EXPECT_EQ(sent.size(), 1u) << "nothing runs while the outcome is unknown";

        ticking.acknowledgeUnknown(QString::fromStdString(savedRun(0, "id")));
        EXPECT_EQ(savedRun(0, "status"), "acknowledged");
        EXPECT_EQ(saved().at("jobs").at(0).at("enabled"), false) << "acknowledging does not switch the job back on";
        binds = true;
        fails = false;
        test::runTask(ticking.tick());
        EXPECT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent.back(), QStringLiteral("job-2"));
        ticking.dispose();
    }
}

TEST_F(AutomationEngineTest, AFailureAfterTheTurnWasBoundKeepsTheRunRunning)
{
    write(journal({job("job-1", "2030-01-01T09:59:00.000Z")}));
    fails = true;
    tick();
    EXPECT_EQ(savedRun(0, "status"), "running");
    EXPECT_FALSE(engine.fault());
}

TEST_F(AutomationEngineTest, AnEngineDisposedWhileASendIsAwaitedWritesNothingMore)
{
    write(journal({job("job-1", "2030-01-01T09:59:00.000Z")}));
    Completion sendReturns;
    AutomationEngine ticking(
        qpath(dir.path()),
        [&](const ScheduledJob &, const QString &) -> QCoro::Task<> { co_await sendReturns; },
        [](const ScheduledJob &) { return true; }, clock);
    QCoro::Task<> tick = ticking.tick();
    ASSERT_EQ(savedRun(0, "status"), "accepted");
    const std::string atDispose = test::readText(path());
    ticking.dispose();
    sendReturns.complete();
    test::runTask(std::move(tick));
    EXPECT_EQ(test::readText(path()), atDispose) << "the unbound run is left for the next start to settle";
}

TEST_F(AutomationEngineTest, AnEarlyCompletionIsAppliedAtBindAndANinthIsDropped)
{
    write(journal({job("job-1", "2030-01-01T09:59:00.000Z", nullptr), job("job-2", "2030-01-01T09:59:30.000Z", nullptr)}));
    binds = false;
    duringSend = [this](const QString &runId) {
        engine.complete(QStringLiteral("th-1"), QStringLiteral("turn-1"), QStringLiteral("interrupted"));
        EXPECT_EQ(savedRun(0, "status"), "accepted");
        engine.bind(runId, QStringLiteral("th-1"), QStringLiteral("turn-1"));
    };
    tick();
    EXPECT_EQ(savedRun(0, "status"), "interrupted");
    EXPECT_EQ(saved().at("jobs").at(0).at("enabled"), false);

    duringSend = [this](const QString &runId) {
        for (int turn = 2; turn <= 10; ++turn)
            engine.complete(QStringLiteral("th-1"), QStringLiteral("turn-%1").arg(turn), QStringLiteral("completed"));
        engine.bind(runId, QStringLiteral("th-1"), QStringLiteral("turn-10"));
    };
    tick();
    EXPECT_EQ(savedRun(1, "status"), "running") << "the ninth early report was dropped";
    engine.complete(QStringLiteral("th-1"), QStringLiteral("turn-10"), QStringLiteral("completed"));
    EXPECT_EQ(savedRun(1, "status"), "completed");
}

TEST_F(AutomationEngineTest, ReportsOfOtherTurnsOrStatusesChangeNothing)
{
    write(journal({job("job-1", "2030-01-01T09:59:00.000Z")}));
    tick();
    const std::string before = test::readText(path());
    engine.complete(QStringLiteral("th-1"), QStringLiteral("turn-other"), QStringLiteral("failed"));
    engine.complete(QStringLiteral("th-2"), QStringLiteral("turn-1"), QStringLiteral("failed"));
    engine.complete(QStringLiteral("th-1"), QStringLiteral("turn-1"), QStringLiteral("inProgress"));
    engine.complete(QStringLiteral("th-1"), QStringLiteral("turn-1"), QString());
    engine.bind(QString::fromStdString(savedRun(0, "id")), QStringLiteral("th-1"), QStringLiteral("turn-other"));
    EXPECT_EQ(test::readText(path()), before);
    EXPECT_FALSE(engine.admits(QString::fromStdString(savedRun(0, "id")), QStringLiteral("project-1"), QStringLiteral("th-1")))
        << "a bound run is running, not accepted";
}

TEST_F(AutomationEngineTest, OnlyTheAcceptedRunIsAdmittedInItsJobsChat)
{
    write(journal({job("job-1", "2030-01-01T09:59:00.000Z")}));
    binds = false;
    std::vector<bool> admitted;
    duringSend = [&](const QString &runId) {
        admitted = {engine.admits(runId, QStringLiteral("project-1"), QStringLiteral("th-1")),
                    engine.admits(runId, QStringLiteral("project-2"), QStringLiteral("th-1")),
                    engine.admits(runId, QStringLiteral("project-1"), QStringLiteral("th-2")),
                    engine.admits(QStringLiteral("run-other"), QStringLiteral("project-1"), QStringLiteral("th-1"))};
    };
    tick();
    EXPECT_EQ(admitted, (std::vector<bool>{true, false, false, false}));
}

TEST_F(AutomationEngineTest, TheTwoHundredAndFirstRunDropsTheOldest)
{
    JsonArray runs;
    for (int index = 0; index < 200; ++index)
        runs.push_back(run("run-" + std::to_string(index), "job-1", "completed"));
    write(journal({job("job-1", "2030-01-01T09:59:00.000Z")}, runs));
    tick();
    const Json stored = saved();
    ASSERT_EQ(stored.at("runs").size(), 200u);
    EXPECT_EQ(stored.at("runs").at(0).at("id"), "run-1");
    EXPECT_EQ(stored.at("runs").at(199).at("status"), "running");
}

TEST_F(AutomationEngineTest, AFailedWriteStopsAutomaticRunsBeforeAnythingIsSent)
{
    write(journal({job("job-1", "2030-01-01T09:59:00.000Z")}));
    engine.load();
    fs::create_directories(dir.path() / "automations.json.tmp" / "inside");
    tick();
    EXPECT_EQ(engine.fault(), unsavedText);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(test::failureMessage([&] { engine.enable(QStringLiteral("job-1"), false); }), unsavedText);
}

TEST_F(AutomationEngineTest, AJournalThatBecameASymlinkIsNotWrittenThrough)
{
    write(journal({job("job-1")}));
    engine.load();
    fs::rename(path(), dir.path() / "elsewhere.json");
    fs::create_symlink(dir.path() / "elsewhere.json", path());
    EXPECT_EQ(test::failureMessage([&] { engine.enable(QStringLiteral("job-1"), false); }),
              QStringLiteral("Небезопасный журнал расписания"));
    EXPECT_EQ(engine.fault(), unsavedText);
    EXPECT_EQ(Json::parse(test::readText(dir.path() / "elsewhere.json")).at("jobs").at(0).at("enabled"), true);
}

TEST_F(AutomationEngineTest, RefusedEditsChangeNothing)
{
    Json past = job("job-2", "2030-01-01T09:00:00.000Z", nullptr);
    past["enabled"] = false;
    write(journal({job("job-1", "2030-01-01T11:00:00.000Z"), past},
                  {run("run-0", "job-2", "completed", "turn-0"), run("run-1", "job-1", "unknown")}));
    engine.load();
    const QDateTime future = QDateTime::fromMSecsSinceEpoch(tenOClockMs + 60'000, Qt::UTC);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(tenOClockMs, Qt::UTC);
    const struct
    {
        const char *name;
        std::function<void()> action;
        QString text;
        bool stateFailure;
    } cases[] = {
        {"a time not in the future", [&] { engine.add(std::nullopt, now, "project-1", "Проверь", "th-1", "Проверка"); },
         QStringLiteral("Выберите будущее время"), false},
        {"a blank title", [&] { engine.add(std::nullopt, future, "project-1", "Проверь", "th-1", "  "); },
         QStringLiteral("Неверное задание расписания"), false},
        {"a long title", [&] { engine.add(std::nullopt, future, "project-1", "Проверь", "th-1", QString(121, 'a')); },
         QStringLiteral("Неверное задание расписания"), false},
        {"an odd interval", [&] { engine.add(60, future, "project-1", "Проверь", "th-1", "Проверка"); },
         QStringLiteral("Неверное задание расписания"), false},
        {"a job with an unknown run", [&] { engine.enable(QStringLiteral("job-1"), true); },
         QStringLiteral("Сначала проверьте предыдущий результат"), true},
        {"a one-shot job past its time", [&] { engine.enable(QStringLiteral("job-2"), true); },
         QStringLiteral("Создайте новое расписание с будущим временем"), true},
        {"removing a job with an unknown run", [&] { engine.remove(QStringLiteral("job-1")); },
         QStringLiteral("Результат ещё не проверен"), true},
        {"acknowledging a completed run", [&] { engine.acknowledgeUnknown(QStringLiteral("run-0")); },
         QStringLiteral("Нельзя подтверждать активное задание"), true},
        {"an unknown job", [&] { engine.enable(QStringLiteral("job-9"), false); }, QStringLiteral("Задание не найдено"), true},
    };
    const std::string before = test::readText(path());
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        try {
            entry.action();
            ADD_FAILURE() << "not refused";
        } catch (const ValidationFailure &failure) {
            EXPECT_EQ(failure.message(), entry.text);
            EXPECT_EQ(dynamic_cast<const StateRefusal *>(&failure) != nullptr, entry.stateFailure);
        }
        EXPECT_EQ(test::readText(path()), before);
    }
}

TEST_F(AutomationEngineTest, NoMoreThanFiftyJobs)
{
    const QDateTime future = QDateTime::fromMSecsSinceEpoch(tenOClockMs + 60'000, Qt::UTC);
    for (int index = 0; index < 50; ++index)
        engine.add(std::nullopt, future, "project-1", "Проверь", "th-1", "Проверка");
    EXPECT_EQ(test::failureMessage([&] { engine.add(std::nullopt, future, "project-1", "Проверь", "th-1", "Проверка"); }),
              QStringLiteral("Не более 50 заданий"));
    EXPECT_EQ(saved().at("jobs").size(), 50u);
}

TEST_F(AutomationEngineTest, AnAcknowledgedJobCanBeSwitchedOnAgainAndDeletingKeepsItsRuns)
{
    write(journal({job("job-1", "2030-01-01T11:00:00.000Z")}, {run("run-1", "job-1", "unknown")}));
    Json stored = saved();
    stored["jobs"][0]["enabled"] = false;
    write(stored);
    engine.acknowledgeUnknown(QStringLiteral("run-1"));
    engine.enable(QStringLiteral("job-1"), true);
    EXPECT_EQ(saved().at("jobs").at(0).at("enabled"), true);
    engine.remove(QStringLiteral("job-1"));
    EXPECT_TRUE(saved().at("jobs").empty());
    EXPECT_EQ(savedRun(0, "status"), "acknowledged");
}

} // namespace
} // namespace brevanta
