/*
 * Tests the automation settings from the stored journal to the texts on the page. A test writes
 * automations.json if it needs one, builds the model over the fixture's controller, and then reads
 * the flat list of items by kind. Actions go through the model or a form it opens, and their
 * results are read back from the same items, from the error text or from the controller's jobs.
 * The journal must be on disk before the model is built. The fixture's time zone is fixed, because
 * many expected texts hold local times.
 */
#include "app/studio/integration_settings/automation_settings_model.h"

#include "app/integrations/automation_engine.h"
#include "tests/support/app/controller_fixture.h"
#include "tests/support/files.h"
#include "tests/support/scoped_utc.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = AutomationItem::Kind;

const QString damagedText =
    QStringLiteral("Расписание повреждено или результат неизвестен. Автозапуск остановлен; исходный файл сохранён.");

// One job as the journal stores it. A null interval makes it a one-off. The thread id follows the
// project, "p2" giving "th-p2", to match the threads the fixture gives its projects. The fixed
// next_at of 10:00 UTC reads as 13:00 in the fixture's zone.
Json job(const std::string &id, const std::string &title, Json interval, bool enabled, const std::string &project = "p1")
{
    return {{"id", id},
            {"title", title},
            {"prompt", "Проверь сборку"},
            {"project_id", project},
            {"thread_id", "th-" + project},
            {"next_at", "2023-11-15T10:00:00.000Z"},
            {"interval_seconds", std::move(interval)},
            {"enabled", enabled}};
}

Json run(const std::string &id, const std::string &jobId, const std::string &status, const char *startedAt = "2023-11-14T10:00:00.000Z")
{
    Json record{{"id", id}, {"job_id", jobId}, {"title", "Запуск " + id}, {"thread_id", "th-p1"}, {"turn_id", nullptr},
                {"due_at", "2023-11-14T10:00:00.000Z"}};
    // A null startedAt leaves the key out altogether, which is how a run with no known start is
    // made.
    if (startedAt)
        record["started_at"] = startedAt;
    record["status"] = status;
    return record;
}

class AutomationSettingsModelTest : public test::ControllerFixture
{
protected:
    AutomationSettingsModelTest()
    {
        controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Сайт")});
        controller.projects.back().threadId = QStringLiteral("th-p1");
        controller.projects.push_back(KelvaroProject{QStringLiteral("p2"), QStringLiteral("Отчёты")});
        controller.projects.back().threadId = QStringLiteral("th-p2");
        // The only project without a thread id, for the case where a chat is open but no job can
        // be added to it.
        controller.projects.push_back(KelvaroProject{QStringLiteral("p3"), QStringLiteral("Новый")});
        controller.selectedId = QStringLiteral("p1");
    }

    void writeJournal(const JsonArray &jobs, const JsonArray &runs)
    {
        test::writeText(profile.path() / "automations.json", plainJson(Json{{"schema", 1}, {"jobs", jobs}, {"runs", runs}}));
    }

    // Changes the open chat as the running program would notice it: setting the id alone would
    // tell no listener.
    void select(const char *id)
    {
        controller.selectedId = QString::fromLatin1(id);
        controller.notifyListeners();
    }

    // Returns copies in the order of the list, taken at the time of the call. After a change the
    // items have to be fetched again.
    std::vector<AutomationItem> itemsOf(Kind kind) const
    {
        std::vector<AutomationItem> found;
        for (const AutomationItem &item : model->items()) {
            if (item.kind == kind)
                found.push_back(item);
        }
        return found;
    }

    // at(0) throws when the item is missing, so the test fails there instead of reading past the
    // end of an empty vector.
    AutomationItem addButton() const { return itemsOf(Kind::AddButton).at(0); }

    // In this notation the sign is reversed: UTC-3 lies three hours east of UTC, so 10:00 UTC is
    // shown as 13:00. It is declared before the model, so it is set before the model is built and
    // restored after the model is gone.
    test::ScopedTimeZone zone{"UTC-3"};
    // Left empty by the constructor, so that each test can first write the journal its model is to
    // show.
    std::unique_ptr<AutomationSettingsModel> model;
};

TEST_F(AutomationSettingsModelTest, AnEmptyScheduleListsItsItemsInOrderAndAddNeedsAChatWithAThread)
{
    model = std::make_unique<AutomationSettingsModel>(controller, clock);
    std::vector<Kind> kinds;
    for (const AutomationItem &item : model->items())
        kinds.push_back(item.kind);
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Introduction, Kind::AddButton, Kind::Empty, Kind::Heading}));
    EXPECT_EQ(model->items().front().text, QStringLiteral("Один основной помощник. Расписания и журнал хранятся на этом хосте."));
    EXPECT_TRUE(addButton().enabled);

    select("p3");
    EXPECT_FALSE(addButton().enabled) << "a chat without an agent thread";
    // The refusal gives no form and leaves its reason in error(), so a caller has to check the
    // pointer before using it.
    EXPECT_FALSE(model->openForm());
    EXPECT_TRUE(model->error()->contains(QStringLiteral("Сначала откройте рабочий чат и подключите помощника")));
    select("");
    EXPECT_FALSE(addButton().enabled) << "no chat";
}

TEST_F(AutomationSettingsModelTest, CardsShowEachJobsStateTimeRepeatAndChat)
{
    Json paused = job("job-c", "Сводка", 3600, false, "p2");
    // Four of the jobs are switched off, and their runs tell them apart: job-a has a completed run
    // after an expired one and counts as finished, job-b has only an expired one and was missed,
    // job-c has none and is paused, and job-d has an unknown result. Job-e is on and needs no run.
    writeJournal({job("job-a", "Разовое", nullptr, false), job("job-b", "Пропущенное", nullptr, false), paused,
                  job("job-d", "Неизвестное", 86400, false), job("job-e", "Включённое", nullptr, true)},
                 {run("run-1", "job-a", "expired"), run("run-2", "job-a", "completed"), run("run-3", "job-b", "expired"),
                  run("run-4", "job-d", "unknown", nullptr)});
    model = std::make_unique<AutomationSettingsModel>(controller, clock);
    const std::vector<AutomationItem> cards = itemsOf(Kind::Job);
    ASSERT_EQ(cards.size(), 5u);
    EXPECT_EQ(cards[0].text, QStringLiteral("Разовое"));
    EXPECT_EQ(cards[0].detail, QStringLiteral("Завершено · 2023-11-15 13:00 · разово\nПроверь сборку\nТекущий чат"));
    EXPECT_TRUE(cards[1].detail.startsWith(QStringLiteral("Время пропущено · ")));
    // 3600 seconds are 60 minutes. The job belongs to p2 while p1 is open, so it waits for its own
    // chat.
    EXPECT_EQ(cards[2].detail, QStringLiteral("На паузе · 2023-11-15 13:00 · каждые 60 мин\nПроверь сборку\nЖдёт выбора своего чата"));
    EXPECT_TRUE(cards[3].detail.startsWith(QStringLiteral("Результат неизвестен · 2023-11-15 13:00 · каждые 1440 мин")));
    EXPECT_TRUE(cards[4].detail.startsWith(QStringLiteral("Включено · ")));
    // The two flags differ: `on` is the position of the job's switch, `enabled` is whether the
    // item can be used.
    EXPECT_TRUE(cards[4].on);
    EXPECT_TRUE(cards[4].enabled);

    EXPECT_EQ(itemsOf(Kind::Unresolved).size(), 1u);
    const std::vector<AutomationItem> runs = itemsOf(Kind::Run);
    ASSERT_EQ(runs.size(), 4u);
    // Runs are listed in the reverse of their journal order, so run-4 comes first and run-1 last.
    EXPECT_EQ(runs[0].text, QStringLiteral("Запуск run-4 · Результат неизвестен"));
    // This run has a due_at but no started_at. The due time is not shown in place of the missing
    // start.
    EXPECT_EQ(runs[0].detail, QStringLiteral("Время неизвестно\nРезультат поручения — в связанном чате."));
    EXPECT_TRUE(runs[0].enabled) << "an unknown run offers the check";
    EXPECT_EQ(runs[3].text, QStringLiteral("Запуск run-1 · Время пропущено"));
    EXPECT_EQ(runs[3].detail, QStringLiteral("2023-11-14 13:00\nРезультат поручения — в связанном чате."));
    EXPECT_FALSE(runs[3].enabled);

    QSignalSpy changes(model.get(), &AutomationSettingsModel::changed);
    select("p2");
    // At least one signal is required; how many a single change of chat sends is left open.
    EXPECT_GE(changes.count(), 1);
    EXPECT_TRUE(itemsOf(Kind::Job)[2].detail.endsWith(QStringLiteral("Текущий чат")));
}

TEST_F(AutomationSettingsModelTest, RepeatTextAgreesWithItsMinutes)
{
    // Seconds are cut down to whole minutes: 6059 gives 100 and 6060 gives 101. The Russian word
    // then follows the number: 21 and 101 take the singular "каждую", but 11 takes the plural
    // although it too ends in 1.
    const std::pair<std::optional<qint64>, const char *> cases[] = {
        {std::nullopt, "разово"},    {3600, "каждые 60 мин"},   {86400, "каждые 1440 мин"}, {1260, "каждую 21 мин"},
        {1380, "каждые 23 мин"},     {660, "каждые 11 мин"},    {300, "каждые 5 мин"},     {6059, "каждые 100 мин"},
        {6060, "каждую 101 мин"},
    };
    for (const auto &[interval, text] : cases) {
        ScheduledJob job;
        job.intervalSeconds = interval;
        EXPECT_EQ(AutomationSettingsModel::repeatText(job), QString::fromUtf8(text)) << interval.value_or(0);
    }
}

TEST_F(AutomationSettingsModelTest, StatusTexts)
{
    // These are the words for a run's status. A job's card has its own: a completed run reads
    // "Ответ получен" here, while the card of its finished job says "Завершено".
    const std::pair<const char *, const char *> cases[] = {
        {"accepted", "Запускается"},       {"running", "Выполняется"},        {"unknown", "Результат неизвестен"},
        {"completed", "Ответ получен"},    {"failed", "Ошибка выполнения"},   {"interrupted", "Остановлено"},
        {"expired", "Время пропущено"},    {"acknowledged", "Проверено владельцем"}, {"paused", "Требуется проверка"},
    };
    for (const auto &[status, text] : cases)
        EXPECT_EQ(AutomationSettingsModel::status(QString::fromLatin1(status)), QString::fromUtf8(text)) << status;
}

TEST_F(AutomationSettingsModelTest, TheFormCreatesAnEnabledJobForTheOpenChat)
{
    model = std::make_unique<AutomationSettingsModel>(controller, clock);
    std::unique_ptr<AutomationForm> form = model->openForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->chatLine(), QStringLiteral("Чат: Сайт"));
    // The proposed time is 01:18 local, which is 22:18 UTC on the 14th. The earliest day below is
    // therefore the local date, and the latest lies 365 days after it, with the leap day of 2024
    // in between.
    EXPECT_EQ(AutomationSettingsModel::time(microsFromDateTime(form->firstRun())), QStringLiteral("2023-11-15 01:18"));
    EXPECT_EQ(form->earliestDay(), QDate(2023, 11, 15));
    EXPECT_EQ(form->latestDay(), QDate(2024, 11, 14));
    form->setTitle(QStringLiteral(" Сборка "));
    form->setPrompt(QStringLiteral("Проверь сборку"));
    form->setInterval(3600);
    // The seconds are dropped and the time is taken as local: 09:30:45 is stored as 06:30:00 UTC.
    form->pick(QDate(2023, 11, 15), QTime(9, 30, 45));
    ASSERT_TRUE(form->create()) << form->error().toStdString();
    const ScheduledJob &made = controller.automations().jobs().at(0);
    EXPECT_EQ(made.title, QStringLiteral("Сборка"));
    EXPECT_EQ(made.threadId, QStringLiteral("th-p1"));
    EXPECT_EQ(isoMicrosText(made.nextAt), QStringLiteral("2023-11-15T06:30:00.000Z"));
    EXPECT_EQ(itemsOf(Kind::Job).at(0).detail,
              QStringLiteral("Включено · 2023-11-15 09:30 · каждые 60 мин\nПроверь сборку\nТекущий чат"));
}

TEST_F(AutomationSettingsModelTest, TheFormRefusesAPastTimeAndAChangedChatAndStaysOpen)
{
    model = std::make_unique<AutomationSettingsModel>(controller, clock);
    std::unique_ptr<AutomationForm> idle = model->openForm();
    idle->setTitle(QStringLiteral("Сборка"));
    idle->setPrompt(QStringLiteral("Проверь сборку"));
    // The form keeps the first run it proposed when it was opened. Five minutes later that time
    // has passed, so creating fails although title and prompt are filled in.
    clock.advance(5min);
    EXPECT_FALSE(idle->create());
    EXPECT_TRUE(idle->error().contains(QStringLiteral("Выберите будущее время"))) << idle->error().toStdString();
    EXPECT_EQ(idle->title(), QStringLiteral("Сборка")) << "the input stays";

    std::unique_ptr<AutomationForm> switched = model->openForm();
    switched->setTitle(QStringLiteral("Сборка"));
    switched->setPrompt(QStringLiteral("Проверь сборку"));
    // The form was opened for p1. Creating the job now would put it in a chat other than the one
    // the form names, so it is refused.
    select("p2");
    EXPECT_FALSE(switched->create());
    EXPECT_TRUE(switched->error().contains(QStringLiteral("Открытый чат изменился. Откройте форму заново.")));

    // Opened anew, so its time and chat are current and only the missing title and prompt are left
    // to refuse.
    std::unique_ptr<AutomationForm> blank = model->openForm();
    EXPECT_FALSE(blank->create());
    EXPECT_TRUE(blank->error().contains(QStringLiteral("Неверное задание расписания")));
    EXPECT_TRUE(controller.automations().jobs().empty());
}

TEST_F(AutomationSettingsModelTest, ACheckedUnknownRunIsAcknowledgedAndItsJobStaysOff)
{
    writeJournal({job("job-d", "Неизвестное", 86400, false)}, {run("run-4", "job-d", "unknown")});
    model = std::make_unique<AutomationSettingsModel>(controller, clock);
    model->acknowledge(QStringLiteral("run-4"));
    EXPECT_FALSE(model->error());
    EXPECT_EQ(itemsOf(Kind::Run).at(0).text, QStringLiteral("Запуск run-4 · Проверено владельцем"));
    EXPECT_FALSE(itemsOf(Kind::Run).at(0).enabled);
    // Acknowledging settles the run only. The job has to be switched on again by a separate
    // action, as happens at the end of this test.
    EXPECT_FALSE(itemsOf(Kind::Job).at(0).on);
    EXPECT_TRUE(itemsOf(Kind::Unresolved).empty());

    // The run is no longer unknown, so a second acknowledgement is refused. This also leaves an
    // error for the next action to clear.
    model->acknowledge(QStringLiteral("run-4"));
    EXPECT_EQ(model->error(), QStringLiteral("Отказ: Нельзя подтверждать активное задание"));
    model->setEnabled(QStringLiteral("job-d"), true);
    EXPECT_FALSE(model->error()) << "a successful action clears the error";
    EXPECT_TRUE(itemsOf(Kind::Job).at(0).on);
}

TEST_F(AutomationSettingsModelTest, UnderAFaultOnlyDeleteAndCheckStayUsable)
{
    // Written as raw text because the run() helper fills in fields that are left out here: the
    // second run has nothing but its id.
    test::writeText(profile.path() / "automations.json",
                    R"({"schema":1,"jobs":[{"id":"job-1","title":"Сборка","prompt":"Проверь","project_id":"p1","thread_id":"th-p1",)"
                    R"("next_at":"2023-11-15T10:00:00Z","interval_seconds":null,"enabled":true}],)"
                    R"("runs":[{"id":"run-1","job_id":"job-1","thread_id":"th-p1","status":"unknown"},{"id":"run-2"}]})");
    model = std::make_unique<AutomationSettingsModel>(controller, clock);
    EXPECT_EQ(itemsOf(Kind::Fault).at(0).text, damagedText);
    EXPECT_FALSE(addButton().enabled);
    // The journal has this job switched on, yet its item cannot be used while the fault lasts.
    EXPECT_FALSE(itemsOf(Kind::Job).at(0).enabled);
    EXPECT_TRUE(itemsOf(Kind::Run).at(0).enabled);
    model->remove(QStringLiteral("job-1"));
    EXPECT_EQ(model->error(), QStringLiteral("Отказ: ") + damagedText);
    // The same refusal is found twice, in error() and as an item of its own in the list, beside
    // the fault.
    EXPECT_EQ(itemsOf(Kind::Error).at(0).text, QStringLiteral("Отказ: ") + damagedText);
}

} // namespace
} // namespace brevanta
