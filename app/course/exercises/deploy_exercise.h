#pragma once

#include "app/course/exercises/deploy_simulation.h"
#include "app/course/exercises/exercise_view.h"

class QLabel;

namespace brevanta {

// The deployment trainer: the publishing scheme on the accent panel and its six actions.
class DeployExercise : public ExerciseView
{
    Q_OBJECT

public:
    explicit DeployExercise(std::function<void()> onComplete, QWidget *parent = nullptr);

    const DeploySimulation &simulation() const { return m_simulation; }

protected:
    void redraw() override;

private:
    QWidget *buildPanel();
    std::function<void()> step(void (DeploySimulation::*operation)());

    DeploySimulation m_simulation;
    QLabel *m_site = nullptr;
    QLabel *m_local = nullptr;
    QLabel *m_repository = nullptr;
};

} // namespace brevanta
