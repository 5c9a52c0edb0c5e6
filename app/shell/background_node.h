#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace brevanta {

class KelvaroController;
class NetworkLink;

// The headless node on the studio profile: it keeps the computer reachable through its link,
// publishes its state in node-runtime.json for an outside supervisor, takes stop requests (a
// signal, or node-stop.json addressed to this process) and finishes once no work of unknown or
// unfinished outcome is left.
class BackgroundNode : public QObject
{
    Q_OBJECT

public:
    // How often the status is written besides every change.
    static constexpr std::chrono::seconds statusPeriod{5};

    // `pendingTurn` answers whether the turn journal holds a pending record.
    BackgroundNode(KelvaroController &controller, NetworkLink &link, std::function<bool()> pendingTurn,
                   Clock &clock = Clock::system());

    // Starts watching the controller and the link and writing the status, and completes once the
    // link's stored sign-in was restored.
    QCoro::Task<> start();
    // Asks the node to stop: scheduled jobs no longer start, and `finish` runs once, on the
    // event loop, as soon as the node is idle.
    void requestStop(std::function<void()> finish);
    // The finish a stop request found in node-stop.json runs.
    void setFinishAction(std::function<void()> finish) { m_finishAction = std::move(finish); }
    // Stops watching and disposes the link and the controller.
    void close();

    // Neither busy nor uncertain, no relayed job running and no turn of unknown outcome journaled.
    bool canStop() const;
    // "recovery_required", "stopping", "uncertain", "connection_disabled", "backend_unavailable",
    // "workspace_unavailable", "network_unavailable", "busy" or "ready": the first that applies.
    QString readiness() const;
    // A project is selected and its folder exists.
    bool workspaceReady() const;
    bool stopRequested() const { return m_stopRequested; }
    // The process id and the UTC time of construction in microseconds: "<pid>-<microseconds>".
    const QString &instanceId() const { return m_instanceId; }

private:
    void statusPass();
    bool relayedJobRunning() const;
    Json status() const;
    void writeStatus() const;

    KelvaroController &m_controller;
    NetworkLink &m_link;
    std::function<bool()> m_pendingTurn;
    Clock &m_clock;
    const QString m_instanceId;
    std::function<void()> m_finishAction;
    std::function<void()> m_waitingFinish;
    OwnedTimer m_statusTimer;
    bool m_stopRequested = false;
    bool m_closed = false;
};

} // namespace brevanta
