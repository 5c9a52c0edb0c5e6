/*
 * Presses the data exercise's real widgets and checks that its feedback, its passed marks and its
 * completion callback follow the simulation behind it.
 */
#include "app/course/exercises/data_exercise.h"
#include "tests/app/course/exercises/exercise_fixture.h"

#include <QCheckBox>

#include <gtest/gtest.h>

namespace brevanta {
namespace {

TEST(DataExercise, PositiveOnlyWithAllThreeChecksAndThenEveryActionCompletes)
{
    int completions = 0;
    DataExercise exercise([&] { ++completions; });
    exercise.show();
    EXPECT_EQ(exercise.findChild<QCheckBox *>()->property("variant").toString(), QStringLiteral("switch"));
    exercise.findChild<QCheckBox *>()->click();
    EXPECT_TRUE(exercise.simulation().persistent());
    const QString steps[] = {DataSimulation::reloadLabel, DataSimulation::exportLabel, DataSimulation::clearLabel,
                             DataSimulation::importLabel};
    // These four steps satisfy the reload and restore checks, but feedback must stay negative
    // while the third check is open.
    for (const QString &step : steps) {
        test::press(&exercise, step);
        EXPECT_FALSE(test::feedbackPositive(exercise));
    }
    EXPECT_TRUE(exercise.checkShownPassed(0));
    EXPECT_TRUE(exercise.checkShownPassed(1));
    EXPECT_FALSE(exercise.checkShownPassed(2));
    EXPECT_EQ(completions, 0);

    // The rejected file passes the last check, which gives the first completion.
    test::press(&exercise, DataSimulation::importInvalidLabel);
    EXPECT_TRUE(test::feedbackPositive(exercise));
    EXPECT_TRUE(exercise.checkShownPassed(2));
    EXPECT_EQ(completions, 1);
    test::press(&exercise, DataSimulation::addLabel);
    exercise.findChild<QCheckBox *>()->click();
    // Once solved, each further action reports again: 1 for solving, 1 for the added record and 1
    // for the switch make 3.
    EXPECT_EQ(completions, 3);
}

TEST(DataExercise, ThePanelShowsTheCountAndTheFirstFiveRecords)
{
    DataExercise exercise([] {});
    exercise.show();
    for (int added = 0; added < 4; ++added)
        test::press(&exercise, DataSimulation::addLabel);
    // Two initial records plus four added make 6. Only five lines are shown, so the sixth record
    // counts but is not listed.
    EXPECT_EQ(exercise.shownCount(), QStringLiteral("6 записей"));
    EXPECT_EQ(exercise.shownLines().size(), 5);
    EXPECT_EQ(exercise.shownLines().last(), QStringLiteral("• Новое дело 5"));
    test::press(&exercise, DataSimulation::clearLabel);
    EXPECT_EQ(exercise.shownLines(), QStringList{"Список пуст"});
}

} // namespace
} // namespace brevanta
