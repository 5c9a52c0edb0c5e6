#include "tests/support/app/bridge_event_log.h"

#include "app/host/codex_bridge.h"
#include "tests/support/time_scale.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <stdexcept>

namespace brevanta::test {

namespace {

bool hasMethod(const Json &event, const QString &method)
{
    const Json *member = jsonMember(event, "method");
    return member && jsonAs<QString>(*member) == method;
}

} // namespace

BridgeEventLog::BridgeEventLog(CodexBridge &bridge)
{
    bridge.subscribe(this, [this](const Json &event) {
        m_events.push_back(event);
        emit recorded();
    });
}

std::vector<Json> BridgeEventLog::withMethod(const QString &method) const
{
    std::vector<Json> found;
    for (const Json &event : m_events) {
        if (hasMethod(event, method))
            found.push_back(event);
    }
    return found;
}

Json BridgeEventLog::waitFor(const QString &method, const std::function<bool(const Json &)> &matches,
                             std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &BridgeEventLog::recorded, &loop, &QEventLoop::quit);
    deadline.start(scaled(limit));
    for (;;) {
        for (; m_next < m_events.size(); ++m_next) {
            const Json &event = m_events[m_next];
            if (hasMethod(event, method) && (!matches || matches(event)))
                return m_events[m_next++];
        }
        if (!deadline.isActive())
            throw std::runtime_error("no " + method.toStdString() + " event came in time");
        loop.exec();
    }
}

void BridgeEventLog::settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace brevanta::test
