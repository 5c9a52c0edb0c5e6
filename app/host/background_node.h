#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

namespace brevanta {

class KelvaroController;
class NetworkLink;

// The headless node on the studio profile: it keeps the computer reachable through its link and
// runs until a stop is requested, then finishes once no work of unknown or unfinished outcome is
// left.
class BackgroundNode : public QObject
{
    Q_OBJECT

public:
    // `pendingTurn` answers whether the turn journal holds a pending record.
    BackgroundNode(KelvaroController &controller, NetworkLink &link, std::function<bool()> pendingTurn);

    // Starts watching the controller and the link, and completes once the link's stored sign-in
    // was restored.
    QCoro::Task<> start();
    // Asks the node to stop: scheduled jobs no longer start, and `finish` runs once, on the
    // event loop, as soon as the node is idle.
    void requestStop(std::function<void()> finish);
    // Stops watching and disposes the link and the controller.
    void close();

    // Neither busy nor uncertain, and no turn of unknown outcome journaled.
    bool canStop() const;
    bool stopRequested() const { return m_stopRequested; }

private:
    void statusPass();

    KelvaroController &m_controller;
    NetworkLink &m_link;
    std::function<bool()> m_pendingTurn;
    std::function<void()> m_waitingFinish;
    bool m_stopRequested = false;
    bool m_closed = false;
};

} // namespace brevanta
