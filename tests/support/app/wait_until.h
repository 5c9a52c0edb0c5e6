#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include "tests/support/time_scale.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace brevanta::test {

// Runs the event loop until `condition` holds, at most until `deadline`; true when it held. It
// waits for events and never sleeps, so it goes on as soon as the awaited event arrives.
template <typename Condition>
[[nodiscard]] bool waitUntilDeadline(Condition condition, QDeadlineTimer deadline)
{
    const std::chrono::milliseconds limit(std::max<qint64>(deadline.remainingTime(), 0));
    // An event at the deadline, so that waiting for events cannot outlast it. A precise timer:
    // a coarse one may fire early and leave the last wait without any event to end it.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    wake.start(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        if (!wake.isActive())
            wake.start(std::max<qint64>(deadline.remainingTime(), 1));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// The same for at most `limit`, stretched by the time scale.
template <typename Condition>
[[nodiscard]] bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return waitUntilDeadline(std::move(condition), QDeadlineTimer(scaled(limit)));
}

} // namespace brevanta::test
