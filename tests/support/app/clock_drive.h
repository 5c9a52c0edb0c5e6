#pragma once

#include "app/common/failures.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace brevanta::test {

// Runs the event loop until `finished`, moving `clock` on by `step` whenever a timer is due within
// it (and `settled`, when given, holds), as a polling loop's pauses need.
inline void driveClockUntil(ManualClock &clock, const bool &finished, std::chrono::milliseconds step,
                            const std::function<bool()> &settled = {})
{
    while (!finished) {
        if (!waitUntil([&] { return finished || (clock.timerDueWithin(step) && (!settled || settled())); }))
            throw std::runtime_error("the task hung");
        if (!finished)
            clock.advance(step);
    }
}

// Runs `task` to its end as driveClockUntil does; the message it failed with, or an empty text.
template <typename T>
QString failureDriving(ManualClock &clock, QCoro::Task<T> task, std::chrono::milliseconds step)
{
    bool finished = false;
    QString failure;
    auto running = [](QCoro::Task<T> task, bool &finished, QString &failure) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const Failure &refused) {
            failure = refused.message();
        }
        finished = true;
    }(std::move(task), finished, failure);
    driveClockUntil(clock, finished, step);
    return failure;
}

} // namespace brevanta::test
