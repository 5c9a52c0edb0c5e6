/*
 * Works the card order widget by arrow buttons, by the check button and by hand-made drop events.
 * Each path ends in the model's order, which the tests read back, and the shown cards must follow
 * it. A drop carries the source position as text under the widget's own MIME type, and a drop with
 * another type or an impossible position is ignored. Each passing check calls the completion
 * callback, including a repeated one.
 */
#include "app/course/exercises/order_exercise.h"
#include "tests/app/course/exercises/exercise_fixture.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using Order = std::array<int, OrderExerciseModel::cardCount>;

// Hands a drop straight to the widget: the application passes drops only along a drag it runs.
void deliver(QWidget *target, QDropEvent &drop)
{
    // event() is protected in QWidget but public in QObject. The cast makes the call compile, and
    // since the function is virtual the widget's own override still runs.
    static_cast<QObject *>(target)->event(&drop);
}

class OrderExerciseTest : public testing::Test
{
protected:
    OrderExerciseTest()
    {
        // The cards need a real layout, because the drop tests compute their positions from card
        // geometry.
        exercise.resize(900, 700);
        exercise.show();
        QApplication::processEvents();
    }

    // Drops the card taken from `from` at the vertical middle between two shown positions.
    void dropBetween(int from, int above, int below)
    {
        // An earlier move may have left layout work pending. Without this the geometry below could
        // still be that of the old order.
        QApplication::processEvents();
        QWidget *list = exercise.cardList();
        const int y = (exercise.cardAt(above)->geometry().bottom() + exercise.cardAt(below)->geometry().top()) / 2;
        QMimeData payload;
        // The payload is the position in decimal text, so the card at 3 travels as "3".
        payload.setData(OrderExercise::cardMimeType, QByteArray::number(from));
        QDropEvent drop(QPointF(list->width() / 2.0, y), Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
        deliver(list, drop);
    }

    // Declared before the exercise so that the counter exists by the time the callback that
    // changes it is handed over.
    int completions = 0;
    OrderExercise exercise{[this] { ++completions; }};
};

TEST_F(OrderExerciseTest, TheEndArrowsAreDisabledAndTooltipsNameTheCard)
{
    for (int position = 0; position < OrderExerciseModel::cardCount; ++position) {
        // Two lookups: the position gives the card number, and the card number gives the title. At
        // the start position 0 holds card 2, so its tooltips use title 2.
        const QString title = OrderExerciseModel::titles.at(std::size_t(exercise.model().order().at(std::size_t(position))));
        EXPECT_EQ(exercise.upButton(position)->isEnabled(), position > 0);
        EXPECT_EQ(exercise.downButton(position)->isEnabled(), position < 3);
        EXPECT_EQ(exercise.upButton(position)->toolTip(), QStringLiteral("Выше: ") + title);
        EXPECT_EQ(exercise.downButton(position)->toolTip(), QStringLiteral("Ниже: ") + title);
    }
}

TEST_F(OrderExerciseTest, ArrowsMoveCardsAndTheCheckCompletesEachPass)
{
    QTest::mouseClick(exercise.downButton(0), Qt::LeftButton); // 0 2 3 1
    EXPECT_EQ(exercise.model().order(), (Order{0, 2, 3, 1}));
    // The buttons belong to positions, not to cards: the upper arrow at 0 stays disabled and now
    // names the card that moved in.
    EXPECT_FALSE(exercise.upButton(0)->isEnabled());
    EXPECT_EQ(exercise.upButton(0)->toolTip(), QStringLiteral("Выше: Объяснить цель"));
    test::press(&exercise, OrderExerciseModel::checkLabel);
    EXPECT_FALSE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 0);

    QTest::mouseClick(exercise.upButton(3), Qt::LeftButton); // 0 2 1 3
    QTest::mouseClick(exercise.upButton(2), Qt::LeftButton); // 0 1 2 3
    ASSERT_EQ(exercise.model().order(), (Order{0, 1, 2, 3}));
    test::press(&exercise, OrderExerciseModel::checkLabel);
    EXPECT_TRUE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 1);
    test::press(&exercise, OrderExerciseModel::checkLabel);
    EXPECT_EQ(completions, 2);

    // The pass stays on show after this move; the next check takes it back without a completion.
    QTest::mouseClick(exercise.downButton(0), Qt::LeftButton);
    EXPECT_TRUE(test::feedbackPositive(exercise));
    test::press(&exercise, OrderExerciseModel::checkLabel);
    EXPECT_FALSE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 2);
}

TEST_F(OrderExerciseTest, ADropBetweenCardsMovesByTheRule)
{
    dropBetween(0, 1, 2); // drop index 2: lands at 1
    EXPECT_EQ(exercise.model().order(), (Order{0, 2, 3, 1}));
    // Gap 1 lies above the card at 3, so no shift applies: 0 2 3 1 becomes 0 2 3, then 0 1 2 3.
    dropBetween(3, 0, 1); // drop index 1
    EXPECT_EQ(exercise.model().order(), (Order{0, 1, 2, 3}));
    dropBetween(1, 1, 2); // drop index 2 for the card at 1: unchanged
    EXPECT_EQ(exercise.model().order(), (Order{0, 1, 2, 3}));
    // The shown order follows the model.
    QApplication::processEvents();
    for (int position = 1; position < OrderExerciseModel::cardCount; ++position)
        EXPECT_LT(exercise.cardAt(position - 1)->geometry().top(), exercise.cardAt(position)->geometry().top());
}

TEST_F(OrderExerciseTest, AForeignDropChangesNothing)
{
    QMimeData text;
    // The text looks like a valid position but comes as plain text, not under the card MIME type.
    text.setText(QStringLiteral("2"));
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
    deliver(exercise.cardList(), drop);
    QMimeData outOfRange;
    // The right type this time, with a position beyond the last card, 3.
    outOfRange.setData(OrderExercise::cardMimeType, "7");
    QDropEvent far(QPointF(10, 10), Qt::MoveAction, &outOfRange, Qt::LeftButton, Qt::NoModifier);
    deliver(exercise.cardList(), far);
    EXPECT_EQ(exercise.model().order(), (Order{2, 0, 3, 1}));
}

} // namespace
} // namespace brevanta
