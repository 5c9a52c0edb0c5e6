#pragma once

#include "app/course/exercises/exercise_view.h"
#include "app/design/kit/design_components.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace brevanta::test {

// The shown button with this text; replaced buttons waiting for deletion are hidden and skipped.
inline QPushButton *shownButton(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->text() == text && button->isVisibleTo(root))
            return button;
    }
    return nullptr;
}

// Clicks the shown button with this text; fails the test when there is none.
inline void press(QWidget *root, const QString &text)
{
    QPushButton *button = shownButton(root, text);
    if (!button) {
        ADD_FAILURE() << "no button " << text.toStdString();
        return;
    }
    QTest::mouseClick(button, Qt::LeftButton);
}

// Whether the exercise's feedback box is drawn as positive: the soft green box with a check mark.
inline bool feedbackPositive(const ExerciseView &exercise)
{
    const FeedbackLine *feedback = exercise.feedback();
    return feedback && feedback->icon()->glyph() == Glyph::CheckCircle;
}

} // namespace brevanta::test
