#include "app/host/background_node.h"

#include "app/host/kelvaro_controller.h"
#include "app/network/network_link.h"

namespace brevanta {

BackgroundNode::BackgroundNode(KelvaroController &controller, NetworkLink &link, std::function<bool()> pendingTurn)
    : m_controller(controller)
    , m_link(link)
    , m_pendingTurn(std::move(pendingTurn))
{
    connect(&m_controller, &KelvaroController::changed, this, &BackgroundNode::statusPass);
}

QCoro::Task<> BackgroundNode::start()
{
    connect(&m_link, &NetworkLink::changed, this, &BackgroundNode::statusPass);
    co_await m_link.restore();
}

void BackgroundNode::requestStop(std::function<void()> finish)
{
    m_stopRequested = true;
    m_controller.acceptingWork = false;
    m_waitingFinish = std::move(finish);
    statusPass();
}

bool BackgroundNode::canStop() const
{
    return !m_controller.busy && !m_controller.uncertain && !m_pendingTurn();
}

void BackgroundNode::statusPass()
{
    if (m_closed || !m_stopRequested || !m_waitingFinish || !canStop())
        return;
    // Never inside a notification: the finish runs once, after the current event.
    QMetaObject::invokeMethod(this, std::exchange(m_waitingFinish, nullptr), Qt::QueuedConnection);
}

void BackgroundNode::close()
{
    m_closed = true;
    disconnect(&m_controller, nullptr, this, nullptr);
    disconnect(&m_link, nullptr, this, nullptr);
    m_link.dispose();
    m_controller.dispose();
}

} // namespace brevanta
