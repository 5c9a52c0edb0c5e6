#pragma once

#include <QDir>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QPlainTextEdit;

namespace brevanta::test {

// What a person watching the main road sees. Each step is told on standard error
// (BREVANTA_ROAD_VERBOSE=1); with BREVANTA_ROAD_WATCH=1 the computer's window (the background
// node's log and what the relay carried) and the control's window are shown side by side, and
// each step waits BREVANTA_ROAD_PAUSE_MS (1500 by default) with the event loop running, so a
// person can follow; with BREVANTA_ROAD_SHOTS=<folder> both windows are saved there at each step
// as "NN-control.png" and "NN-computer.png", numbered on through all the roads of one run.
class RoadWatch
{
public:
    // `computerLog` gives the computer's log as it is now.
    explicit RoadWatch(std::function<QString()> computerLog);
    ~RoadWatch();

    // A step of the road: told, drawn, saved and paced.
    void step(const QString &text);
    // Something the relay did: told and added to the computer's window.
    void note(const QString &text);
    // The control's screen, from now on shown beside the computer's window.
    void watchControl(QWidget *control);

private:
    void drawComputer();
    void save(QWidget *window, const char *name) const;

    std::function<QString()> m_computerLog;
    const bool m_verbose;
    const bool m_shown;
    const std::chrono::milliseconds m_pause;
    QString m_shots;
    QString m_notes;
    std::unique_ptr<QPlainTextEdit> m_computer;
    QPointer<QWidget> m_control;
};

} // namespace brevanta::test
