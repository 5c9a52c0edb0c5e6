/*
 * Watches a controller and a network link and runs everything through one status pass, called on
 * their changes, by a timer and on a stop request. The pass looks for a stop file, writes the
 * status file and, once a stop is wanted and nothing is in progress, queues the finish action.
 * Stopping is therefore a state that later passes keep testing, not a wait.
 */
#include "app/shell/background_node.h"

#include "app/common/private_files.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/node_stop_request.h"
#include "app/network/network_link.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace brevanta {

// With process id 4120 and a wall clock of 1700000000123 ms the instance id is
// 4120-1700000000123000.
BackgroundNode::BackgroundNode(KelvaroController &controller, NetworkLink &link, std::function<bool()> pendingTurn,
                               Clock &clock)
    : m_controller(controller)
    , m_link(link)
    , m_pendingTurn(std::move(pendingTurn))
    , m_clock(clock)
    , m_instanceId(QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(clock.wallMs() * 1000))
{
}

QCoro::Task<> BackgroundNode::start()
{
    connect(&m_controller, &KelvaroController::changed, this, &BackgroundNode::statusPass);
    connect(&m_link, &NetworkLink::changed, this, &BackgroundNode::statusPass);
    statusPass();
    m_statusTimer = m_clock.startTimer(statusPeriod, false);
    connect(m_statusTimer.get(), &Timer::timeout, this, &BackgroundNode::statusPass);
    // Signals and timer are already in place, so changes during the restore reach the status file.
    co_await m_link.restore();
    statusPass();
}

// The status pass at the end queues `finish` at once if the node is already idle. A second call
// before that replaces the waiting `finish`.
void BackgroundNode::requestStop(std::function<void()> finish)
{
    m_stopRequested = true;
    m_controller.stopAcceptingWork();
    m_waitingFinish = std::move(finish);
    statusPass();
}

bool BackgroundNode::relayedJobRunning() const
{
    return m_link.relayedJob().active();
}

bool BackgroundNode::canStop() const
{
    return !m_controller.state().busy && !m_controller.state().uncertain && !relayedJobRunning() && !m_pendingTurn();
}

bool BackgroundNode::workspaceReady() const
{
    if (!m_controller.project())
        return false;
    try {
        return QFileInfo(m_controller.projectDirectory()).isDir();
    } catch (const std::exception &) {
        return false;
    }
}

// The order of the tests matters: a busy node asked to stop reports "stopping", and with a pending
// turn "recovery_required".
QString BackgroundNode::readiness() const
{
    if (m_pendingTurn())
        return QStringLiteral("recovery_required");
    if (m_stopRequested)
        return QStringLiteral("stopping");
    if (m_controller.state().uncertain)
        return QStringLiteral("uncertain");
    if (!m_link.relayEnabled())
        return QStringLiteral("connection_disabled");
    if (!m_controller.state().connected || !m_controller.state().authenticated)
        return QStringLiteral("backend_unavailable");
    if (!workspaceReady())
        return QStringLiteral("workspace_unavailable");
    if (!m_link.connected())
        return QStringLiteral("network_unavailable");
    if (m_controller.state().busy || relayedJobRunning())
        return QStringLiteral("busy");
    return QStringLiteral("ready");
}

Json BackgroundNode::status() const
{
    // Taken once, so readiness and execution_ready come from the same answer.
    const QString ready = readiness();
    return Json{
        {"schema", 1},
        {"pid", QCoreApplication::applicationPid()},
        {"instance_id", m_instanceId},
        {"mode", "background"},
        {"updated_at", utcIsoText(m_clock.wallMs())},
        {"connected", m_link.connected()},
        {"backend_ready", m_controller.state().connected && m_controller.state().authenticated},
        {"workspace_ready", workspaceReady()},
        {"execution_ready", ready == QLatin1String("ready")},
        {"readiness", ready},
        {"busy", m_controller.state().busy},
        {"uncertain", m_controller.state().uncertain},
        {"connection_wanted", m_link.relayEnabled()},
        {"recovery_required", m_pendingTurn()},
        {"stop_requested", m_stopRequested},
    };
}

void BackgroundNode::writeStatus() const
{
    const QString path = m_controller.state().directory + QStringLiteral("/node-runtime.json");
    try {
        // A symbolic link there only suppresses the write.
        if (QFileInfo(path).isSymLink())
            return;
        writeStateFile(path, QByteArray::fromStdString(plainJson(status())), QStringLiteral(".tmp"));
    } catch (const std::exception &) {
        // The next pass writes again.
    }
}

void BackgroundNode::statusPass()
{
    if (m_closed)
        return;
    // Without a finish action the stop file is left unread, and after the first stop request it is
    // no longer looked for. The timer bounds how long a new file waits when nothing changes.
    if (!m_stopRequested && m_finishAction && NodeStopRequest(m_controller.state().directory, m_instanceId, m_clock).consume()) {
        m_stopRequested = true;
        m_controller.stopAcceptingWork();
        m_waitingFinish = m_finishAction;
    }
    writeStatus();
    // The status is written before this test, so the stop request goes to the file before the
    // finish runs. The exchange below empties m_waitingFinish, so later passes return here.
    if (!m_stopRequested || !m_waitingFinish || !canStop())
        return;
    // Never inside a notification: the finish runs once, after the current event.
    QMetaObject::invokeMethod(this, std::exchange(m_waitingFinish, nullptr), Qt::QueuedConnection);
}

void BackgroundNode::close()
{
    // Set first and followed by the disconnects, so that changes caused by the two dispose calls
    // write no further status.
    m_closed = true;
    m_statusTimer.reset();
    disconnect(&m_controller, nullptr, this, nullptr);
    disconnect(&m_link, nullptr, this, nullptr);
    m_link.dispose();
    m_controller.dispose();
}

} // namespace brevanta
