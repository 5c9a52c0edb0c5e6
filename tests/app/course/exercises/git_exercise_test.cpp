/*
 * Plays GitExercise through its buttons and checks feedback, completion count and the file's
 * status mark. The exercise is solved by a test that passes after a failed test and a restore, and
 * stays solved from then on. Each later action therefore reports completion again, even one that
 * breaks the file.
 */
#include "app/course/exercises/git_exercise.h"
#include "tests/app/course/exercises/exercise_fixture.h"

#include "app/design/kit/skin_glyph.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace brevanta {
namespace {

TEST(GitExercise, SolvedIsPositiveAndEveryLaterActionCompletesAgain)
{
    int completions = 0;
    GitExercise exercise([&] { ++completions; });
    exercise.show();
    // Restoring isn't enough for positive feedback: the test has to be run again on the restored
    // version.
    for (const QString &step : {GitSimulation::commitLabel, GitSimulation::editLabel, GitSimulation::testLabel,
                                GitSimulation::restoreLabel}) {
        test::press(&exercise, step);
        EXPECT_FALSE(test::feedbackPositive(exercise));
    }
    EXPECT_EQ(completions, 0);
    test::press(&exercise, GitSimulation::testLabel);
    EXPECT_TRUE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 1);
    // Edit and commit each add one completion, taking the count from 1 to 3, although the copy
    // they leave and save is broken.
    test::press(&exercise, GitSimulation::editLabel);
    test::press(&exercise, GitSimulation::commitLabel);
    EXPECT_TRUE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 3);
    EXPECT_EQ(exercise.simulation().historyLine(), QStringLiteral("Коммит c02: с поломкой"));
}

// The file's status mark: an error mark while the working copy is broken, a check mark otherwise.
TEST(GitExercise, TheFileLineMarksABrokenCopyWithAnErrorMark)
{
    GitExercise exercise([] {});
    exercise.show();
    const auto shownMarks = [&] {
        // Replaced widgets wait for a deferred delete that needs event processing; sending those
        // events here removes them before the search.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<Glyph> marks;
        // Other icons in the exercise are ignored. The whole list is compared below, so an extra
        // mark fails the test just as a missing one does.
        for (const GlyphLabel *icon : exercise.findChildren<GlyphLabel *>())
            if (icon->isVisibleTo(&exercise) && (icon->glyph() == Glyph::Error || icon->glyph() == Glyph::CheckCircle
                                                 || icon->glyph() == Glyph::Info))
                marks.push_back(icon->glyph());
        return marks;
    };
    EXPECT_EQ(shownMarks(), std::vector<Glyph>{Glyph::CheckCircle});
    test::press(&exercise, GitSimulation::editLabel);
    EXPECT_EQ(shownMarks(), std::vector<Glyph>{Glyph::Error});
}

} // namespace
} // namespace brevanta
