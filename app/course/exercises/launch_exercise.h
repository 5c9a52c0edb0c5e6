#pragma once

#include "app/course/exercises/exercise_view.h"
#include "app/course/exercises/launch_exercise_model.h"

#include <array>

class QLabel;

namespace brevanta {

class GlyphLabel;
class SkinnedBox;

// The launch trainer: three stations side by side and a button for each step.
class LaunchExercise : public ExerciseView
{
    Q_OBJECT

public:
    explicit LaunchExercise(std::function<void()> onComplete, QWidget *parent = nullptr);

    const LaunchExerciseModel &model() const { return m_model; }

protected:
    void redraw() override;

private:
    struct Station
    {
        SkinnedBox *box;
        GlyphLabel *icon;
        QLabel *status;
    };

    QWidget *buildStation(LaunchExerciseModel::Step step);

    LaunchExerciseModel m_model;
    std::array<Station, 3> m_stations{};
};

} // namespace brevanta
