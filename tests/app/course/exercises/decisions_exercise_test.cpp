/*
 * Clicks a DecisionsExercise through one wrong and three right answers, watching the feedback box,
 * progress bar, question buttons and completion callback. Button texts are read from the
 * exercise's own model, so the clicks follow its questions without repeating their wording. The
 * wrong answer comes first, to show that the same question can still be answered.
 */
#include "app/course/exercises/decisions_exercise.h"
#include "tests/app/course/exercises/exercise_fixture.h"

#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace brevanta {
namespace {

TEST(DecisionsExercise, FeedbackAppearsAfterTheFirstAnswerAndTheQuizEndsWithoutButtons)
{
    int completions = 0;
    DecisionsExercise exercise(false, [&] { ++completions; });
    exercise.show();
    EXPECT_EQ(exercise.feedback(), nullptr);
    EXPECT_EQ(exercise.progressBar()->value(), 0);

    const auto &questions = exercise.model().questions();
    test::press(&exercise, questions.at(0).options.at(0));
    ASSERT_NE(exercise.feedback(), nullptr);
    EXPECT_FALSE(test::feedbackPositive(exercise));
    EXPECT_EQ(exercise.progressBar()->value(), 0);
    // The other option must still be offered, because the loop below starts again at step 0 and
    // presses it.
    EXPECT_NE(test::shownButton(&exercise, questions.at(0).options.at(1)), nullptr);

    for (int step = 0; step < 3; ++step) {
        const DecisionQuestion &question = questions.at(std::size_t(step));
        test::press(&exercise, question.options.at(std::size_t(question.correct)));
        EXPECT_TRUE(test::feedbackPositive(exercise));
        EXPECT_EQ(exercise.progressBar()->value(), step + 1);
    }
    EXPECT_EQ(exercise.progressBar()->maximum(), 3);
    EXPECT_EQ(completions, 1);
    // findChildren also returns hidden children, so hiding the old answer buttons wouldn't be
    // enough here.
    EXPECT_TRUE(exercise.questionArea()->findChildren<QPushButton *>().isEmpty());
    EXPECT_EQ(exercise.questionArea()->findChild<QLabel *>()->text(), DecisionsExerciseModel::finishedText);
}

} // namespace
} // namespace brevanta
