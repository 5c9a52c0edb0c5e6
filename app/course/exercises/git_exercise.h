#pragma once

#include "app/course/exercises/exercise_view.h"
#include "app/course/exercises/git_simulation.h"

class QLabel;

namespace brevanta {

class GlyphLabel;

// The version-control trainer: the file's state on the accent panel and the four git actions.
class GitExercise : public ExerciseView
{
    Q_OBJECT

public:
    explicit GitExercise(std::function<void()> onComplete, QWidget *parent = nullptr);

    const GitSimulation &simulation() const { return m_simulation; }

protected:
    void redraw() override;

private:
    QWidget *buildPanel();

    GitSimulation m_simulation;
    GlyphLabel *m_status = nullptr;
    QLabel *m_file = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_history = nullptr;
};

} // namespace brevanta
