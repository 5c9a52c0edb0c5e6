/*
 * Drives ProgressController mostly against a store whose saves end on command, so the state
 * between the start and the end of a save can be checked step by step. ScriptedStore records each
 * snapshot in saved and parks the coroutine on a Completion; finishNext() then ends the oldest
 * one, well or badly. Notifications are counted with a QSignalSpy, which separates a change of
 * progress from the end of a save. The last test uses a real ProgressStore in a temporary
 * directory and compares the text left on disk.
 */
#include "app/course/progress_controller.h"
#include "app/course/progress_store.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::failureMessage;
using test::qpath;
using test::waitUntil;

// A store whose saves finish when the test says, each as told.
class ScriptedStore : public ProgressStore
{
public:
    ScriptedStore() : ProgressStore(QStringLiteral("/nonexistent")) {}

    QCoro::Task<> save(const Progress &progress) override
    {
        // Copied before the first suspension: the argument is a reference, which need not outlive
        // the caller's statement.
        saved.push_back(progress);
        // Shared by the queue and this coroutine: finishNext() takes it out of the queue, yet the
        // coroutine still reads fails after it resumes.
        auto pending = std::make_shared<Pending>();
        waiting.push_back(pending);
        co_await pending->finished;
        if (pending->fails)
            throw Failure(QStringLiteral("диск полон"));
    }

    // Ends the oldest waiting save.
    void finishNext(bool fails)
    {
        std::shared_ptr<Pending> next = waiting.front();
        waiting.pop_front();
        // Set before complete(), because the waiting save may resume inside that call and reads
        // fails at once.
        next->fails = fails;
        next->finished.complete();
    }

    std::vector<Progress> saved;

private:
    struct Pending
    {
        Completion finished;
        bool fails = false;
    };
    std::deque<std::shared_ptr<Pending>> waiting;
};

TEST(ProgressControllerTest, OnlyTheNewestSaveEndsSavingAndSetsTheError)
{
    struct Case
    {
        bool firstFails;
        bool secondFails;
        std::optional<QString> error;
    };
    // With {true, false} the first failure is already outdated by the second save, so no error
    // appears; with {false, true} the newest save fails and its text follows the controller's own
    // prefix.
    const Case cases[] = {
        {true, false, std::nullopt},
        {false, true, QStringLiteral("Не удалось сохранить прогресс: диск полон")},
    };
    for (const Case &item : cases) {
        ScriptedStore store;
        ProgressController controller(Progress{}, store);
        QSignalSpy changes(&controller, &ProgressController::changed);
        controller.change([](Progress &progress) { progress.os = QStringLiteral("Windows"); });
        controller.change([](Progress &progress) { progress.lastLesson = QStringLiteral("L03"); });
        EXPECT_TRUE(controller.saving());
        EXPECT_EQ(controller.generation(), 2);
        EXPECT_EQ(changes.count(), 2);

        store.finishNext(item.firstFails);
        EXPECT_TRUE(controller.saving());
        EXPECT_FALSE(controller.error());
        // The end of an outdated save is silent: the count stays at the two changes, and the third
        // notification comes with the end of the newest save.
        EXPECT_EQ(changes.count(), 2);

        store.finishNext(item.secondFails);
        EXPECT_FALSE(controller.saving());
        EXPECT_EQ(controller.error(), item.error);
        EXPECT_EQ(changes.count(), 3);
        ASSERT_EQ(store.saved.size(), 2u);
        EXPECT_EQ(store.saved[0].os, QStringLiteral("Windows"));
        // The first snapshot predates the second change, so it still has the default lesson L01,
        // not L03.
        EXPECT_EQ(store.saved[0].lastLesson, QStringLiteral("L01"));
    }
}

TEST(ProgressControllerTest, ABadImportChangesNothingAndAGoodOneReplacesAndSaves)
{
    ScriptedStore store;
    Progress start;
    start.notes[QStringLiteral("L01")] = QStringLiteral("моя заметка");
    ProgressController controller(start, store);
    QSignalSpy changes(&controller, &ProgressController::changed);

    // Schema and course version pass, so the refusal comes from the format check, which speaks
    // before the missing exercises list can be named.
    EXPECT_EQ(failureMessage([&] { controller.importProgress(R"({"schema":1,"courseVersion":"2.0.0","os":"linux"})"); }),
              QStringLiteral("Некорректный формат прогресса"));
    EXPECT_EQ(controller.progress(), start);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(store.saved.empty());

    Progress imported;
    imported.exercises = {"L02"};
    controller.importProgress(QByteArray::fromStdString(imported.toJson().dump(2)));
    // The imported progress has no notes, so equality also shows that the old note on L01 was
    // replaced, not merged.
    EXPECT_EQ(controller.progress(), imported);
    EXPECT_EQ(changes.count(), 1);
    ASSERT_EQ(store.saved.size(), 1u);
    EXPECT_EQ(store.saved[0], imported);
    store.finishNext(false);
}

TEST(ProgressControllerTest, ALessonIsCompleteWithTrainerTaskAndEveryCheck)
{
    ScriptedStore store;
    Progress progress;
    progress.exercises = {"L01", "L02", "L03"};
    progress.challenges = {"L01", "L02", "L03", "L04"};
    progress.checks[QStringLiteral("L01")] = {0, 1, 2};
    progress.checks[QStringLiteral("L02")] = {0, 2};
    // L04 has its challenge and its one check but is absent from exercises, so it stays
    // incomplete; L02 fails for having two checks of three.
    progress.checks[QStringLiteral("L04")] = {0};
    ProgressController controller(progress, store);

    EXPECT_TRUE(controller.completed(QStringLiteral("L01"), 3));
    EXPECT_FALSE(controller.completed(QStringLiteral("L02"), 3));
    // L03 has no entry in checks, which is enough when the lesson has zero checks and too little
    // when it has one.
    EXPECT_TRUE(controller.completed(QStringLiteral("L03"), 0));
    EXPECT_FALSE(controller.completed(QStringLiteral("L03"), 1));
    EXPECT_FALSE(controller.completed(QStringLiteral("L04"), 1));
}

TEST(ProgressControllerTest, UntickingTheOnlyCheckWritesAnEmptyListToTheFile)
{
    test::TempDir dir;
    ProgressStore store(qpath(dir.path()));
    ProgressController controller(Progress{}, store);
    controller.change([](Progress &progress) { progress.checks[QStringLiteral("L02")].insert(0); });
    controller.change([](Progress &progress) { progress.checks[QStringLiteral("L02")].erase(0); });
    // The real store finishes its writes later, so both queued saves must end before the files are
    // read.
    ASSERT_TRUE(waitUntil([&] { return !controller.saving(); }));

    EXPECT_FALSE(controller.error());
    EXPECT_EQ(test::readText(dir / "progress.json"), controller.progress().toJson().dump());
    // Erasing the last index leaves the key in the map, hence an empty list; the backup holds the
    // first save, with [0].
    EXPECT_NE(test::readText(dir / "progress.json").find(R"("checks":{"L02":[]})"), std::string::npos);
    EXPECT_NE(test::readText(dir / "progress.backup.json").find(R"("checks":{"L02":[0]})"), std::string::npos);
}

} // namespace
} // namespace brevanta
