/*
 * Checks that a feedback box created after the exercise got its palette still takes those colours,
 * and that it follows a later palette change. A button press creates the box between the two
 * setPalette calls, so both the late start and the update are covered.
 */
#include "app/course/exercises/launch_exercise.h"
#include "tests/app/course/exercises/exercise_fixture.h"

#include <QPalette>

#include <gtest/gtest.h>

namespace brevanta {
namespace {

QPalette tinted(QRgb text)
{
    QPalette palette;
    palette.setColor(QPalette::WindowText, QColor::fromRgb(text));
    return palette;
}

TEST(ExerciseView, PartsAddedLaterTakeTheExercisesColoursNowAndAfterAChange)
{
    LaunchExercise exercise([] {});
    exercise.setPalette(tinted(0xFFEEEEEE));
    exercise.show();
    test::press(&exercise, QStringLiteral("Создать файлы"));
    ASSERT_NE(exercise.feedback(), nullptr);
    EXPECT_EQ(exercise.feedback()->palette().color(QPalette::WindowText), QColor::fromRgb(0xFFEEEEEE));

    exercise.setPalette(tinted(0xFF112233));
    EXPECT_EQ(exercise.feedback()->palette().color(QPalette::WindowText), QColor::fromRgb(0xFF112233));
}

} // namespace
} // namespace brevanta
