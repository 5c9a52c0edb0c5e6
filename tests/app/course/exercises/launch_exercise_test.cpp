/*
 * Drives the launch exercise through its buttons, first alone and then inside a lesson page. The
 * widget reports each successful opening to its callback, while the lesson progress records the
 * lesson once, however often the page is opened. The feedback colour follows whether the page is
 * open, not whether the last step was a success.
 */
#include "app/course/exercises/launch_exercise.h"
#include "app/course/lesson_page.h"
#include "app/course/lesson_page_model.h"
#include "app/design/kit/design_components.h"
#include "tests/app/course/course_fixture.h"
#include "tests/app/course/exercises/exercise_fixture.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"


#include <gtest/gtest.h>

namespace brevanta {
namespace {

using test::press;

const QString createFiles = QStringLiteral("Создать файлы");
const QString start = QStringLiteral("Запустить");
const QString openPage = QStringLiteral("Открыть страницу");

TEST(LaunchExercise, EachSuccessfulOpeningCompletesAndOnlyAnOpenPageIsPositive)
{
    int completions = 0;
    LaunchExercise exercise([&] { ++completions; });
    exercise.show();
    // Both presses come too early. The message checked below is that of the second one, start
    // without files.
    press(&exercise, openPage);
    press(&exercise, start);
    EXPECT_FALSE(test::feedbackPositive(exercise));
    EXPECT_EQ(exercise.model().message(), QStringLiteral("Нечего запускать: сначала нужны файлы проекта."));
    press(&exercise, createFiles);
    press(&exercise, start);
    EXPECT_FALSE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 0);

    press(&exercise, openPage);
    EXPECT_TRUE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 1);
    // Creating files again after the opening neither takes back the positive feedback nor counts
    // as a completion.
    press(&exercise, createFiles);
    EXPECT_TRUE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 1);
    press(&exercise, openPage);
    EXPECT_EQ(completions, 2);
    // One feedback box at a time.
    EXPECT_EQ(exercise.findChildren<FeedbackLine *>().size(), 1);
}

TEST(LaunchExercise, TheLessonPageRecordsTheLessonOnceForTwoOpenings)
{
    test::CourseWorld world;
    test::ManualClock clock;
    auto *model = new LessonPageModel(world.course.lessons()[0], 0, world.progress, [] {});
    LessonPage page(model, makeExercise, clock);
    page.resize(1000, 800);
    page.show();
    auto *exercise = qobject_cast<LaunchExercise *>(page.exercise());
    ASSERT_NE(exercise, nullptr);
    // The exercise completes twice here, yet the generation checked below is 1, because the second
    // completion finds L01 already recorded.
    for (const QString &step : {createFiles, start, openPage, openPage})
        press(exercise, step);
    EXPECT_TRUE(world.progress.progress().exercises.contains(QStringLiteral("L01")));
    EXPECT_EQ(world.progress.generation(), 1);
    // Saving goes on after the change returns, so the test waits for it before its local world
    // goes away.
    ASSERT_TRUE(test::waitUntil([&] { return !world.progress.saving(); }));
}

} // namespace
} // namespace brevanta
