#include "app/course/exercises/git_exercise.h"
#include "tests/app/course/exercises/exercise_fixture.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

TEST(GitExercise, SolvedIsPositiveAndEveryLaterActionCompletesAgain)
{
    int completions = 0;
    GitExercise exercise([&] { ++completions; });
    exercise.show();
    for (const QString &step : {GitSimulation::commitLabel, GitSimulation::editLabel, GitSimulation::testLabel,
                                GitSimulation::restoreLabel}) {
        test::press(&exercise, step);
        EXPECT_FALSE(test::feedbackPositive(exercise));
    }
    EXPECT_EQ(completions, 0);
    test::press(&exercise, GitSimulation::testLabel);
    EXPECT_TRUE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 1);
    test::press(&exercise, GitSimulation::editLabel);
    test::press(&exercise, GitSimulation::commitLabel);
    EXPECT_TRUE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 3);
    EXPECT_EQ(exercise.simulation().historyLine(), QStringLiteral("Коммит c02: с поломкой"));
}

} // namespace
} // namespace brevanta
