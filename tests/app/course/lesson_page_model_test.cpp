/*
 * Checks the model behind one lesson page, which keeps little itself and reads and writes most of
 * its state through the shared progress. A lesson is completed once the exercise, the challenge
 * and every check it has are done, and undoing one of them takes the completion back. The progress
 * generation shows which actions count as changes: a repeated completion or a switch of mode does
 * not.
 */
#include "app/course/lesson_page_model.h"
#include "tests/app/course/course_fixture.h"
#include "tests/support/app/wait_until.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using test::CourseWorld;

class LessonPageModelTest : public testing::Test
{
protected:
    // Each call builds a new model over the same progress, so a second model for a lesson reads
    // what the first one wrote. The callback counts how often a model asks for the next lesson.
    std::unique_ptr<LessonPageModel> page(int index)
    {
        return std::make_unique<LessonPageModel>(world.course.lessons()[std::size_t(index)], index, world.progress,
                                                 [this] { ++nexts; });
    }

    // Waits until the last background save is over, as the world is destroyed right after this.
    void TearDown() override { ASSERT_TRUE(test::waitUntil([&] { return !world.progress.saving(); })); }

    CourseWorld world;
    int nexts = 0;
};

TEST_F(LessonPageModelTest, ASecondCompletionSavesNothingAndAReplayUnmarksAndRestarts)
{
    auto model = page(0);
    QSignalSpy changes(model.get(), &LessonPageModel::changed);
    EXPECT_EQ(model->trainerStatus(), LessonPageModel::modelOnlyText);
    model->completeExercise();
    model->completeExercise();
    // Two completions and one change: the second finds the exercise already passed and leaves the
    // progress alone.
    EXPECT_EQ(world.progress.generation(), 1);
    EXPECT_TRUE(model->exercisePassed());
    EXPECT_EQ(model->trainerStatus(), LessonPageModel::passedText);

    const QString first = model->exerciseIdentity();
    model->replay();
    EXPECT_FALSE(model->exercisePassed());
    EXPECT_EQ(model->attempt(), 1);
    EXPECT_EQ(first, QStringLiteral("L01-0"));
    // The identity joins the lesson and the attempt, so a replay turns L01-0 into L01-1. A view
    // can compare it to learn that the exercise must be built anew.
    EXPECT_EQ(model->exerciseIdentity(), QStringLiteral("L01-1"));
    EXPECT_EQ(changes.count(), 1);
    // Taking the mark back is a change of its own, so the replay raises the generation from 1 to
    // 2.
    EXPECT_EQ(world.progress.generation(), 2);
}

TEST_F(LessonPageModelTest, TheCopiedInstructionCarriesTheOsAndThePromptOrTheGoal)
{
    auto withPrompt = page(0);
    withPrompt->setOs(QStringLiteral("macOS"));
    // Three parts parted by blank lines: the sentence with the OS, the lesson's prompt and its
    // continuation.
    EXPECT_EQ(withPrompt->clipboardText(),
              QStringLiteral("Моя ОС: macOS. Определи фактическое окружение выполнения и доступные инструменты.\n\n"
                             "Поручение L01\n\nПродолжение"));
    auto withoutPrompt = page(1);
    // This lesson has no prompt, so its goal takes the place.
    EXPECT_EQ(withoutPrompt->instruction(), QStringLiteral("Цель L02"));
    EXPECT_TRUE(withoutPrompt->clipboardText().endsWith(QStringLiteral("\n\nЦель L02")));
    EXPECT_EQ(world.progress.progress().os, QStringLiteral("macOS"));
}

TEST_F(LessonPageModelTest, TicksNotesAndTheTaskCompleteTheLesson)
{
    auto model = page(0);
    EXPECT_EQ(model->checks(), (QStringList{"первая", "вторая"}));
    model->setChecked(1, true);
    model->setChecked(1, false);
    // Unticking the last box leaves an empty set under L01 and does not drop the entry, which is
    // why the lookup can be dereferenced.
    EXPECT_EQ(*world.progress.progress().checks.find(QStringLiteral("L01")), std::set<int>{});

    model->completeExercise();
    model->setChallengeDone(true);
    // One of two checks is ticked, so the lesson is still pending with the exercise and the
    // challenge done. The second tick completes it.
    model->setChecked(0, true);
    EXPECT_FALSE(model->completed());
    EXPECT_EQ(model->feedbackText(), LessonPageModel::pendingText);
    model->setChecked(1, true);
    EXPECT_TRUE(model->completed());
    EXPECT_EQ(model->feedbackText(), LessonPageModel::completedText);
    model->setChallengeDone(false);
    EXPECT_FALSE(model->completed());

    model->setNote(QStringLiteral("перезапустил"));
    // A fresh model reads the note back from the progress; a lesson without one gives an empty
    // string.
    EXPECT_EQ(page(0)->initialNote(), QStringLiteral("перезапустил"));
    EXPECT_EQ(page(4)->initialNote(), QString());
}

TEST_F(LessonPageModelTest, ALessonWithoutChecksNeedsOnlyTheTrainerAndTheTask)
{
    auto model = page(2);
    // An empty list of checks counts as fulfilled and does not block completion.
    EXPECT_TRUE(model->checks().isEmpty());
    model->completeExercise();
    model->setChallengeDone(true);
    EXPECT_TRUE(model->completed());
}

TEST_F(LessonPageModelTest, TheLastLessonLeadsBackToTheRoute)
{
    EXPECT_EQ(page(6)->nextLabel(), QStringLiteral("Следующее занятие"));
    auto last = page(7);
    EXPECT_EQ(last->nextLabel(), QStringLiteral("Вернуться к маршруту"));
    EXPECT_EQ(last->title(), QStringLiteral("Самостоятельно"));
    // The model does not decide where to go: even on the last lesson it just calls the callback,
    // once.
    last->next();
    EXPECT_EQ(nexts, 1);
}

TEST_F(LessonPageModelTest, TheWhyModeShowsExplanationsAndStepsOnly)
{
    auto model = page(3);
    // The cards keep their order, explain before steps. The challenge card is handed out
    // separately.
    const std::vector<JsonObject> cards = model->whyCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(Json(cards[0])["type"], "explain");
    EXPECT_EQ(Json(cards[1])["type"], "steps");
    ASSERT_EQ(model->challengeCards().size(), 1u);
    model->setMode(LessonPageModel::Why);
    EXPECT_EQ(model->mode(), LessonPageModel::Why);
    // The mode belongs to the page, so switching it leaves the progress untouched and saves
    // nothing.
    EXPECT_EQ(world.progress.generation(), 0);
}

} // namespace
} // namespace brevanta
