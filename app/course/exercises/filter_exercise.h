#pragma once

#include "app/course/exercises/exercise_view.h"
#include "app/course/exercises/filter_simulation.h"

class QButtonGroup;
class QLabel;

namespace brevanta {

// The search-filter trainer: the search result with its delete buttons, the full list and the
// choice of how a button is bound to its task.
class FilterExercise : public ExerciseView
{
    Q_OBJECT

public:
    explicit FilterExercise(std::function<void()> onComplete, QWidget *parent = nullptr);

    const FilterSimulation &simulation() const { return m_simulation; }
    // The search result rows shown now.
    QWidget *rows() const { return m_rows; }

protected:
    void redraw() override;

private:
    QWidget *buildSearchPanel();
    QWidget *buildBinding();
    QWidget *buildRows();

    FilterSimulation m_simulation;
    QWidget *m_rows = nullptr;
    QLabel *m_fullList = nullptr;
    QButtonGroup *m_binding = nullptr;
};

} // namespace brevanta
