#include "app/integrations/automation_engine.h"

#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;

Json job(const char *id, bool enabled = true)
{
    return {{"id", id},         {"title", "Проверка"}, {"prompt", "Проверь сборку"}, {"project_id", "project-1"},
            {"thread_id", "th-1"}, {"next_at", "2030-01-01T00:00:00.000Z"}, {"interval_seconds", 3600}, {"enabled", enabled}};
}

Json run(const char *id, const char *jobId, const char *status, Json turnId = nullptr)
{
    return {{"id", id},          {"job_id", jobId},     {"title", "Проверка"}, {"thread_id", "th-1"}, {"turn_id", std::move(turnId)},
            {"due_at", "2030-01-01T00:00:00.000Z"}, {"started_at", "2030-01-01T00:00:01.000Z"}, {"status", status}};
}

class AutomationEngineTest : public testing::Test
{
protected:
    void writeJournal(const JsonArray &runs)
    {
        test::writeText(dir.path() / "automations.json",
                        plainJson(Json{{"schema", 1}, {"jobs", {job("job-1"), job("job-2")}}, {"runs", runs}}));
        engine.start();
    }

    Json saved() const { return Json::parse(test::readText(dir.path() / "automations.json")); }

    test::TempDir dir;
    test::ManualClock clock;
    AutomationEngine engine{qpath(dir.path()), nullptr, nullptr, clock};
};

TEST_F(AutomationEngineTest, AdmitsOnlyTheAcceptedActiveRunInItsJobsChat)
{
    writeJournal({run("run-0", "job-2", "completed", "turn-0"), run("run-1", "job-1", "accepted")});
    EXPECT_TRUE(engine.admits("run-1", "project-1", "th-1"));
    EXPECT_FALSE(engine.admits("run-0", "project-1", "th-1"));
    EXPECT_FALSE(engine.admits("run-1", "project-2", "th-1"));
    EXPECT_FALSE(engine.admits("run-1", "project-1", "th-2"));

    engine.bind("run-1", "th-1", "turn-1");
    EXPECT_FALSE(engine.admits("run-1", "project-1", "th-1")) << "a bound run is running, not accepted";
}

TEST_F(AutomationEngineTest, ABoundRunEndsWithTheAgentsStatusAndAFailureDisablesItsJob)
{
    writeJournal({run("run-1", "job-1", "accepted")});
    QSignalSpy changes(&engine, &AutomationEngine::changed);
    engine.bind("run-1", "th-1", "");
    engine.bind("run-1", "th-2", "turn-1");
    EXPECT_EQ(changes.count(), 0);
    engine.bind("run-1", "th-1", "turn-1");
    EXPECT_EQ(saved().at("runs").at(0).at("status"), "running");
    EXPECT_EQ(saved().at("runs").at(0).at("turn_id"), "turn-1");

    engine.complete("th-1", "turn-other", "failed");
    engine.complete("th-1", "turn-1", "inProgress");
    EXPECT_EQ(saved().at("runs").at(0).at("status"), "running");
    engine.complete("th-1", "turn-1", "failed");
    const Json journal = saved();
    EXPECT_EQ(journal.at("runs").at(0).at("status"), "failed");
    EXPECT_EQ(journal.at("runs").at(0).at("finished_at"), utcIsoText(clock.wallMs()).toStdString());
    EXPECT_EQ(journal.at("jobs").at(0).at("enabled"), false);
    EXPECT_EQ(journal.at("jobs").at(1).at("enabled"), true);
    EXPECT_EQ(journal.at("jobs").at(0).at("prompt"), "Проверь сборку") << "keys this engine does not read survive";
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(AutomationEngineTest, ACompletionBeforeTheBindIsAppliedByTheBind)
{
    writeJournal({run("run-1", "job-1", "accepted")});
    engine.complete("th-1", "turn-1", "completed");
    EXPECT_EQ(saved().at("runs").at(0).at("status"), "accepted");
    engine.bind("run-1", "th-1", "turn-1");
    EXPECT_EQ(saved().at("runs").at(0).at("status"), "completed");
    EXPECT_EQ(saved().at("jobs").at(0).at("enabled"), true);
}

TEST_F(AutomationEngineTest, ADamagedJournalStopsEveryAutomaticRunAndStaysAsItWas)
{
    const std::string damaged = R"({"schema":1,"jobs":[],"runs":[{"id":"run-1","status":"accepted"}]})";
    test::writeText(dir.path() / "automations.json", damaged);
    engine.start();
    EXPECT_EQ(engine.fault(),
              QStringLiteral("Расписание повреждено или результат неизвестен. Автозапуск остановлен; исходный файл сохранён."));
    EXPECT_FALSE(engine.admits("run-1", "project-1", "th-1"));
    EXPECT_EQ(test::readText(dir.path() / "automations.json"), damaged);
}

TEST_F(AutomationEngineTest, AJournalThatCannotBeWrittenStopsAutomaticRuns)
{
    writeJournal({run("run-1", "job-1", "accepted")});
    fs::rename(dir.path() / "automations.json", dir.path() / "elsewhere.json");
    fs::create_symlink(dir.path() / "elsewhere.json", dir.path() / "automations.json");
    engine.bind("run-1", "th-1", "turn-1");
    EXPECT_EQ(engine.fault(), QStringLiteral("Не удалось сохранить журнал. Автозапуск остановлен."));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "automations.json"));
    EXPECT_EQ(Json::parse(test::readText(dir.path() / "elsewhere.json")).at("runs").at(0).at("status"), "accepted");
}

} // namespace
} // namespace brevanta
