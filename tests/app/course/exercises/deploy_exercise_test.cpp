/*
 * Presses the buttons of a DeployExercise and counts how often its completion callback runs. The
 * callback follows each action that leaves the exercise solved, not just the one that solves it.
 * Feedback and count are therefore checked together as the solved state is reached, kept and lost.
 */
#include "app/course/exercises/deploy_exercise.h"
#include "tests/app/course/exercises/exercise_fixture.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

TEST(DeployExercise, PositiveWhileSolvedAndEveryActionThenCompletes)
{
    int completions = 0;
    DeployExercise exercise([&] { ++completions; });
    exercise.show();
    for (const QString &step : {DeploySimulation::publishLabel, DeploySimulation::stopLocalLabel,
                                DeploySimulation::updateLabel, DeploySimulation::rollbackLabel}) {
        test::press(&exercise, step);
        EXPECT_FALSE(test::feedbackPositive(exercise));
    }
    EXPECT_EQ(completions, 0);
    test::press(&exercise, DeploySimulation::openHostedLabel);
    EXPECT_TRUE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 1);
    test::press(&exercise, DeploySimulation::pushLabel);
    EXPECT_EQ(completions, 2);
    // Updating keeps the solved state and raises the count to 3. Opening the site on version 2
    // then clears that state, so the count stays at 3.
    test::press(&exercise, DeploySimulation::updateLabel);
    test::press(&exercise, DeploySimulation::openHostedLabel);
    EXPECT_FALSE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 3);
}

} // namespace
} // namespace brevanta
