/*
 * Answers DecisionsExerciseModel through both of its question sets, picked by the bool given to
 * the constructor. The parameterised tests repeat the answering path and the answer key for false
 * and true, while the last test compares chosen texts of each set. Each test builds its own
 * models, so answers given in one can't affect another. Questions have to be answered in order,
 * since the model holds the current step itself.
 */
#include "app/course/exercises/decisions_exercise_model.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

const QString wrongText =
    QStringLiteral("Этот шаг не подтверждает результат. Попробуйте выбрать действие, которое даёт проверяемый факт.");

class DecisionSets : public testing::TestWithParam<bool>
{
};

TEST_P(DecisionSets, WrongAnswersKeepTheQuestionAndTheThirdRightOneFinishesOnce)
{
    DecisionsExerciseModel model(GetParam());
    // Stops the test on a different size, because the loop below indexes questions 0 to 2.
    ASSERT_EQ(model.questions().size(), 3u);
    EXPECT_EQ(model.progress(), 0.0);
    EXPECT_FALSE(model.feedback().has_value());
    int completions = 0;
    const double bar[] = {1.0 / 3.0, 2.0 / 3.0, 1.0};
    for (int step = 0; step < 3; ++step) {
        // This reference is held across both answer() calls, so it relies on the model leaving its
        // stored questions in place.
        const DecisionQuestion &question = model.questions().at(std::size_t(step));
        // With two options numbered 0 and 1, 1 - correct picks the other one: correct 0 gives
        // wrong index 1. Wrong answers feed the counter too, so a completion reported too early
        // would push it above 1.
        completions += model.answer(1 - question.correct) ? 1 : 0;
        EXPECT_EQ(model.step(), step);
        EXPECT_TRUE(model.wrong());
        EXPECT_EQ(model.feedback(), wrongText);
        // A wrong answer leaves progress at the questions already passed: at step 1 it stays 1/3,
        // and the right answer then lifts it to 2/3.
        EXPECT_DOUBLE_EQ(model.progress(), double(step) / 3.0);

        completions += model.answer(question.correct) ? 1 : 0;
        EXPECT_FALSE(model.wrong());
        EXPECT_EQ(model.feedback(), question.explanation);
        EXPECT_DOUBLE_EQ(model.progress(), bar[step]);
    }
    EXPECT_TRUE(model.finished());
    EXPECT_EQ(completions, 1);
    // The step is now 3, one past the last question index, so either answer has to be refused
    // without looking up a question or setting wrong().
    EXPECT_FALSE(model.answer(0));
    EXPECT_FALSE(model.answer(1));
    EXPECT_EQ(model.step(), 3);
    EXPECT_FALSE(model.wrong());
}

TEST_P(DecisionSets, TheRightAnswersAreSecondFirstSecond)
{
    DecisionsExerciseModel model(GetParam());
    EXPECT_EQ(model.questions().at(0).correct, 1);
    EXPECT_EQ(model.questions().at(1).correct, 0);
    EXPECT_EQ(model.questions().at(2).correct, 1);
}

// testing::Bool() yields false and true, so every TEST_P of this fixture runs once per set.
INSTANTIATE_TEST_SUITE_P(BothSets, DecisionSets, testing::Bool());

TEST(DecisionsExerciseModel, TheSetsHaveTheirOwnTexts)
{
    const DecisionsExerciseModel debugging(false);
    // title() and subtitle() are called on the class and take the set flag themselves, so they
    // need no model.
    EXPECT_EQ(DecisionsExerciseModel::title(false), QStringLiteral("Сначала причина потом правка"));
    EXPECT_EQ(DecisionsExerciseModel::subtitle(false),
              QStringLiteral("Пройдите расследование. Неверное решение покажет, почему оно не помогает."));
    EXPECT_EQ(debugging.questions().at(0).question, QStringLiteral("Поиск «ДОМ» не находит «Дом». Ваш первый шаг?"));
    EXPECT_EQ(debugging.questions().at(1).options.at(1), QStringLiteral("Дефекта нет"));
    EXPECT_EQ(debugging.questions().at(2).explanation,
              QStringLiteral("Проверяем исправленный сценарий и соседние действия, затем сохраняем версию."));

    const DecisionsExerciseModel final(true);
    EXPECT_EQ(DecisionsExerciseModel::title(true), QStringLiteral("Вы управляете разработкой"));
    EXPECT_EQ(DecisionsExerciseModel::subtitle(true),
              QStringLiteral("Три решения перед самостоятельным проектом. Практическая работа остаётся отдельным шагом."));
    EXPECT_EQ(final.questions().at(0).question, QStringLiteral("Новый каталог книг. С чего начать?"));
    EXPECT_EQ(final.questions().at(1).options.at(0),
              QStringLiteral("Работающую новую функцию и проверки старого поведения"));
    EXPECT_EQ(final.questions().at(2).explanation,
              QStringLiteral("Исправление подтверждает поведение программы. Далее нужна реальная практика."));
}

} // namespace
} // namespace brevanta
