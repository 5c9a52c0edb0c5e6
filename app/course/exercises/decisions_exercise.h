#pragma once

#include "app/course/exercises/decisions_exercise_model.h"
#include "app/course/exercises/exercise_view.h"

class QProgressBar;

namespace brevanta {

// The decisions quiz: a progress bar, the current question with a button per answer, and the
// feedback box once an answer was given.
class DecisionsExercise : public ExerciseView
{
    Q_OBJECT

public:
    DecisionsExercise(bool finalSet, std::function<void()> onComplete, QWidget *parent = nullptr);

    const DecisionsExerciseModel &model() const { return m_model; }
    QProgressBar *progressBar() const { return m_progress; }
    // The current question with its answers, or the closing line.
    QWidget *questionArea() const { return m_question; }

protected:
    void redraw() override;

private:
    QWidget *buildQuestion();

    DecisionsExerciseModel m_model;
    QProgressBar *m_progress;
    QWidget *m_question;
};

} // namespace brevanta
