#pragma once

#include "app/course/exercises/data_simulation.h"
#include "app/course/exercises/exercise_view.h"

#include <array>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace brevanta {

// The data trainer: the storage switch, the page's list in the current browser, the seven actions
// and the three checks.
class DataExercise : public ExerciseView
{
    Q_OBJECT

public:
    explicit DataExercise(std::function<void()> onComplete, QWidget *parent = nullptr);

    const DataSimulation &simulation() const { return m_simulation; }
    // The panel's record lines shown now.
    QStringList shownLines() const;
    QString shownCount() const;
    // Whether the check mark at this position shows as passed.
    bool checkShownPassed(int check) const;

protected:
    void redraw() override;

private:
    QWidget *buildSwitch();
    QWidget *buildPanel();
    QWidget *buildChecks();
    std::function<void()> step(void (DataSimulation::*operation)());
    std::array<bool, 3> checks() const;

    DataSimulation m_simulation;
    QCheckBox *m_persistent = nullptr;
    QLabel *m_persistentSubtitle = nullptr;
    QLabel *m_origin = nullptr;
    QLabel *m_count = nullptr;
    QVBoxLayout *m_lines = nullptr;
    std::array<QWidget *, 3> m_marks{};
};

} // namespace brevanta
