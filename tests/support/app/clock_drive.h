#pragma once

#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"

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

} // namespace brevanta::test
