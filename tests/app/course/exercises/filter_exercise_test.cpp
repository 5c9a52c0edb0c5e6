/*
 * Drives FilterExercise with mouse clicks and checks that its rows, feedback and completion count
 * follow the simulation behind it. Delete buttons are found by the record named in their tooltip,
 * and the radio buttons that choose row or record binding by their label. Buttons are looked up
 * again for every click, so no pointer is kept while the rows change.
 */
#include "app/course/exercises/filter_exercise.h"
#include "tests/app/course/exercises/exercise_fixture.h"

#include <QLabel>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace brevanta {
namespace {

// The shown delete button of a record.
QPushButton *deleteButton(FilterExercise &exercise, const QString &record)
{
    for (QPushButton *button : exercise.rows()->findChildren<QPushButton *>()) {
        if (button->toolTip() == FilterSimulation::deleteTooltip(record))
            return button;
    }
    return nullptr;
}

QRadioButton *binding(FilterExercise &exercise, const QString &label)
{
    for (QRadioButton *option : exercise.findChildren<QRadioButton *>()) {
        if (option->text() == label)
            return option;
    }
    return nullptr;
}

TEST(FilterExercise, RowsFollowTheSearchAndOnlyRecordRemovalsComplete)
{
    int completions = 0;
    FilterExercise exercise([&] { ++completions; });
    exercise.show();
    // The search shows two of the three records: Работа is in the full list but has no row. These
    // are ASSERTs because the buttons are clicked next.
    ASSERT_NE(deleteButton(exercise, QStringLiteral("Дом")), nullptr);
    ASSERT_NE(deleteButton(exercise, QStringLiteral("Другой дом")), nullptr);
    EXPECT_EQ(deleteButton(exercise, QStringLiteral("Работа")), nullptr);

    // Дом is row 0 of the search, but index 0 of the full list is Работа. Deleting by row number
    // therefore removes Работа and leaves both matches.
    QTest::mouseClick(deleteButton(exercise, QStringLiteral("Дом")), Qt::LeftButton);
    EXPECT_EQ(exercise.simulation().items(), (QStringList{"Дом", "Другой дом"}));
    EXPECT_FALSE(test::feedbackPositive(exercise));

    QTest::mouseClick(binding(exercise, FilterSimulation::byIdLabel), Qt::LeftButton);
    EXPECT_TRUE(exercise.simulation().byId());
    // Brings Работа back first, because removing Дом by record doesn't solve the exercise while
    // Работа is missing.
    test::press(&exercise, FilterSimulation::resetLabel);
    QTest::mouseClick(deleteButton(exercise, QStringLiteral("Дом")), Qt::LeftButton);
    EXPECT_TRUE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 1);

    // Neither a binding change nor a reset reports again.
    QTest::mouseClick(binding(exercise, FilterSimulation::byRowLabel), Qt::LeftButton);
    test::press(&exercise, FilterSimulation::resetLabel);
    // The solved state outlives both changes, so the box stays positive although no new completion
    // is reported.
    EXPECT_TRUE(test::feedbackPositive(exercise));
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(binding(exercise, FilterSimulation::byRowLabel)->isChecked());
}

TEST(FilterExercise, WithEveryMatchDeletedOnlyTheFullListLineRemains)
{
    FilterExercise exercise([] {});
    exercise.show();
    // Binding by record makes the two clicks remove exactly the two matches, leaving Работа
    // outside the search.
    QTest::mouseClick(binding(exercise, FilterSimulation::byIdLabel), Qt::LeftButton);
    QTest::mouseClick(deleteButton(exercise, QStringLiteral("Дом")), Qt::LeftButton);
    QTest::mouseClick(deleteButton(exercise, QStringLiteral("Другой дом")), Qt::LeftButton);
    // Hidden widgets would be found too, so the old rows must be gone from the container.
    EXPECT_TRUE(exercise.rows()->findChildren<QWidget *>().isEmpty());
    bool fullList = false;
    for (QLabel *label : exercise.findChildren<QLabel *>())
        fullList = fullList || (label->isVisibleTo(&exercise) && label->text() == QStringLiteral("Полный список: Работа"));
    EXPECT_TRUE(fullList);
}

} // namespace
} // namespace brevanta
