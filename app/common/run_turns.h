#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

namespace brevanta {

// One run at a time for a page: a run holds it from its start, and a run that asks while it is
// held waits for its turn, in the order asked. The page stays held from the first run's start to
// the end of the last run that waited, so nothing starts between two of them.
class RunTurns : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool held() const { return m_held; }
    // Returns holding the page: at once while it is free, else once every run that asked before
    // has had its turn. Returns as well once this is gone: the caller checks its own life.
    QCoro::Task<> take();
    // Ends the run holding the page: hands it straight to the next run waiting, or frees it.
    void release();

signals:
    // The page went to the next run waiting.
    void turnPassed();

private:
    bool m_held = false;
    // The runs that waited, numbered in order: those given a turn and those served.
    quint64 m_turnsGiven = 0;
    quint64 m_turnsServed = 0;
};

} // namespace brevanta
