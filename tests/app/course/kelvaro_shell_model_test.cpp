/*
 * Checks the shell model that joins the course, the progress and the selected lesson. A selection
 * of -1 means the route, and 0 to 7 are the eight lessons. Opening a lesson goes through the
 * progress and starts a save, so tests can count changes by its generation. An import either
 * returns an error and leaves everything in place, or replaces the progress and returns to the
 * route.
 */
#include "app/course/kelvaro_shell_model.h"
#include "tests/app/course/course_fixture.h"
#include "tests/support/app/wait_until.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using test::CourseWorld;

class KelvaroShellModelTest : public testing::Test
{
protected:
    // A save may still be running when a test body ends. It has to finish before the world that
    // the progress belongs to is destroyed.
    void TearDown() override { ASSERT_TRUE(test::waitUntil([&] { return !world.progress.saving(); })); }

    CourseWorld world;
    KelvaroShellModel model{world.course, world.progress};
};

TEST_F(KelvaroShellModelTest, LayoutThresholds)
{
    // The two limits lean different ways: 980 already has side navigation, while 600 does not yet
    // show the save state.
    EXPECT_TRUE(KelvaroShellModel::sideNavigation(980));
    EXPECT_FALSE(KelvaroShellModel::sideNavigation(979));
    EXPECT_FALSE(KelvaroShellModel::showsSaveState(600));
    EXPECT_TRUE(KelvaroShellModel::showsSaveState(601));
}

TEST_F(KelvaroShellModelTest, TheHeroButtonOpensTheLastLessonAndOpeningSavesEvenUnchanged)
{
    EXPECT_EQ(model.selected(), -1);
    EXPECT_EQ(model.title(), QStringLiteral("Учиться через действие"));
    EXPECT_EQ(model.heroButtonLabel(), QStringLiteral("Попробовать первый запуск"));
    model.openLastLesson();
    EXPECT_EQ(model.selected(), 0);
    EXPECT_EQ(model.title(), QStringLiteral("Занятие 1 / 8"));
    EXPECT_EQ(world.progress.generation(), 1);
    EXPECT_EQ(model.saveState(), QStringLiteral("Сохраняем…"));

    // The generation stands at 1 here. Opening lesson 4, the exercise change and the second
    // opening bring it to 4, and going back to the route adds nothing.
    model.select(4);
    model.select(-1);
    world.progress.change([](Progress &progress) { progress.exercises.insert(QStringLiteral("L03")); });
    EXPECT_EQ(model.heroButtonLabel(), QStringLiteral("Продолжить практику"));
    model.openLastLesson();
    EXPECT_EQ(model.selected(), 4);
    EXPECT_EQ(world.progress.generation(), 4);
    ASSERT_TRUE(test::waitUntil([&] { return !world.progress.saving(); }));
    EXPECT_EQ(model.saveState(), QStringLiteral("Прогресс на устройстве"));
    EXPECT_FALSE(model.banner());
}

TEST_F(KelvaroShellModelTest, NextWalksTheLessonsAndReturnsToTheRouteAfterTheLast)
{
    model.select(6);
    // From index 6 the next lesson is 7, shown as 8 of 8, and one more step leads to -1.
    model.next();
    EXPECT_EQ(model.selected(), 7);
    EXPECT_EQ(model.title(), QStringLiteral("Занятие 8 / 8"));
    model.next();
    EXPECT_EQ(model.selected(), -1);
}

TEST_F(KelvaroShellModelTest, LessonStatusesAndTheCompletedCount)
{
    // L02 has its exercise but no challenge, so it is half done. L03 has both and is the one
    // lesson counted as completed.
    world.progress.change([](Progress &progress) {
        progress.exercises = {"L02", "L03"};
        progress.challenges = {"L03"};
    });
    EXPECT_EQ(model.lessonStatus(0), QStringLiteral("Открыть ситуацию →"));
    EXPECT_EQ(model.lessonStatus(1), QStringLiteral("Тренажёр пройден · практика впереди"));
    EXPECT_EQ(model.lessonStatus(2), QStringLiteral("✓ Тренажёр и практика завершены"));
    EXPECT_EQ(model.completedText(), QStringLiteral("1 из 8 занятий завершено"));
    EXPECT_EQ(model.aboutVersion(), QStringLiteral("0.1 · курс 2.0"));
}

TEST_F(KelvaroShellModelTest, AnImportShowsTheRouteOnANewPageAndABadOneChangesNothing)
{
    model.select(2);
    const QString identity = model.pageIdentity();
    const int generation = world.progress.generation();
    // A returned value is an error text. For broken JSON its wording is left open, and only its
    // presence is checked.
    EXPECT_EQ(model.importProgress(QStringLiteral("{")).has_value(), true);
    EXPECT_EQ(model.importProgress(QStringLiteral(R"({"schema":1,"courseVersion":"1.0"})")),
              QStringLiteral("Неподдерживаемая версия прогресса"));
    EXPECT_EQ(model.selected(), 2);
    EXPECT_EQ(world.progress.generation(), generation);

    Progress imported;
    imported.checks[QStringLiteral("L03")] = {0};
    EXPECT_FALSE(model.importProgress(QString::fromStdString(imported.toJson().dump())));
    EXPECT_EQ(model.selected(), -1);
    // This is the shell model's own counter, apart from that of the progress. It reads 1 after two
    // refused imports and one accepted. The changed page identity tells the view that the old page
    // no longer stands for the current data.
    EXPECT_EQ(model.generation(), 1);
    EXPECT_NE(model.pageIdentity(), identity);
    EXPECT_EQ(world.progress.progress(), imported);
}

TEST_F(KelvaroShellModelTest, TheExportIsTheProgressIndentedByTwoSpaces)
{
    world.progress.change([](Progress &progress) { progress.notes[QStringLiteral("L01")] = QStringLiteral("текст"); });
    EXPECT_EQ(model.exportJson(), QString::fromStdString(world.progress.progress().toJson().dump(2)));
    // The key order is checked too: schema stands before courseVersion, which is not alphabetical.
    EXPECT_TRUE(model.exportJson().startsWith(QStringLiteral("{\n  \"schema\": 1,\n  \"courseVersion\": \"2.0.0\"")));
}

} // namespace
} // namespace brevanta
