#pragma once

#include <QObject>

class QSocketNotifier;

namespace brevanta {

// Delivers SIGTERM and SIGINT as events on the event loop. The handler itself only writes the
// signal's number into a pipe, which is all a signal handler may safely do. One instance at a
// time; its destruction restores the default handling.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

signals:
    void received(int signal);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace brevanta
