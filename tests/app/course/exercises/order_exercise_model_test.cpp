/*
 * Checks the card order model: its starting order, the verdict of check(), and how cards move.
 * order() holds card numbers by position, and 0 1 2 3 is the order that passes. The verdict and
 * its message change on check(), not on a move. dropTarget() turns the gap where a card is dropped
 * into the position that move() expects.
 */
#include "app/course/exercises/order_exercise_model.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using Order = std::array<int, OrderExerciseModel::cardCount>;

const QString passed =
    QStringLiteral("Есть цель, условия приёмки, работа и проверка. Теперь агенту можно поручить функцию целиком.");
const QString failed =
    QStringLiteral("Сначала решите, зачем нужна функция и как принять её. Проверка результата идёт после изменения.");

TEST(OrderExerciseModel, TheInitialOrderFailsAndTheWorkOrderPasses)
{
    OrderExerciseModel model;
    EXPECT_EQ(model.order(), (Order{2, 0, 3, 1}));
    EXPECT_FALSE(model.check());
    EXPECT_FALSE(model.solved());
    EXPECT_EQ(model.message(), failed);

    model.move(1, 0); // 0 2 3 1
    model.move(3, 1); // 0 1 2 3
    ASSERT_EQ(model.order(), (Order{0, 1, 2, 3}));
    EXPECT_TRUE(model.check());
    EXPECT_TRUE(model.solved());
    EXPECT_EQ(model.message(), passed);
}

TEST(OrderExerciseModel, MovingAfterAPassKeepsItSolvedUntilTheNextCheck)
{
    OrderExerciseModel model;
    model.move(1, 0);
    model.move(3, 1);
    ASSERT_TRUE(model.check());
    // This breaks the right order, but solved() and the message keep the last verdict until
    // check() runs again.
    model.move(0, 3);
    EXPECT_TRUE(model.solved());
    EXPECT_EQ(model.message(), passed);
    EXPECT_FALSE(model.check());
    EXPECT_FALSE(model.solved());
}

TEST(OrderExerciseModel, MoveTakesOutAndInserts)
{
    struct Case
    {
        int from, to;
        Order expected;
    };
    // The target counts positions after the card is taken out. For 0 to 3, taking card 2 out of 2
    // 0 3 1 leaves 0 3 1, and inserting at 3 gives 0 3 1 2. A position outside 0 to 3, such as 4
    // or -1, leaves the order as it was.
    for (const Case &row : {Case{0, 3, {0, 3, 1, 2}}, Case{3, 0, {1, 2, 0, 3}}, Case{1, 2, {2, 3, 0, 1}},
                            Case{2, 1, {2, 3, 0, 1}}, Case{2, 2, {2, 0, 3, 1}}, Case{0, 4, {2, 0, 3, 1}},
                            Case{-1, 0, {2, 0, 3, 1}}}) {
        OrderExerciseModel model;
        model.move(row.from, row.to);
        EXPECT_EQ(model.order(), row.expected) << row.from << " -> " << row.to;
    }
}

TEST(OrderExerciseModel, DropsLandByTheRule)
{
    // dropIndex is a gap from 0 to 4, counted while the card is still in place. A gap below the
    // card shifts up by one once the card is out: from 0 at gap 2 gives 1, from 3 at gap 0 stays
    // 0.
    struct Case
    {
        int from, dropIndex, target;
    };
    // Last, first, unchanged, and both sides of the card itself.
    for (const Case &row : {Case{0, 4, 3}, Case{3, 0, 0}, Case{1, 2, 1}, Case{1, 1, 1}, Case{2, 0, 0}, Case{0, 2, 1}})
        EXPECT_EQ(dropTarget(row.from, row.dropIndex), row.target) << row.from << " at " << row.dropIndex;

    OrderExerciseModel model;
    model.move(0, dropTarget(0, 4));
    EXPECT_EQ(model.order(), (Order{0, 3, 1, 2}));
    model.move(3, dropTarget(3, 0));
    EXPECT_EQ(model.order(), (Order{2, 0, 3, 1}));
}

TEST(OrderExerciseModel, ArrowTooltipsNameTheCardAtThePosition)
{
    OrderExerciseModel model;
    // Position 0 holds card 2 and position 3 holds card 1, so the titles follow the order and not
    // the position.
    EXPECT_EQ(model.upTooltip(0), QStringLiteral("Выше: Поручить изменение"));
    EXPECT_EQ(model.downTooltip(3), QStringLiteral("Ниже: Определить условия"));
}

} // namespace
} // namespace brevanta
