#pragma once

#include "app/common/clock.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace brevanta::test {

class ManualTimer;

// A clock that stands still until the test moves it. advance() fires every timer that falls
// due on the way, in time order (timers due at the same moment in the order they were
// started), including timers started by those timeouts and by code resumed from a sleep.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(qint64 wallMs = 1'700'000'000'000);
    ~ManualClock() override;

    qint64 wallMs() const override { return m_wallMs; }
    qint64 monotonicMs() const override { return m_monotonicMs; }
    std::unique_ptr<Timer> makeTimer() override;

    // Moves wall and monotonic time forward by `step`.
    void advance(std::chrono::milliseconds step);
    // Timers currently started.
    int activeTimers() const;
    // Whether a started timer falls due within `span` from now.
    bool timerDueWithin(std::chrono::milliseconds span) const;
    // How long until the next started timer falls due; none when no timer is started.
    std::optional<std::chrono::milliseconds> untilNextTimer() const;

private:
    friend class ManualTimer;

    ManualTimer *nextDue(qint64 until) const;

    qint64 m_wallMs;
    qint64 m_monotonicMs = 0;
    std::uint64_t m_starts = 0;
    std::vector<ManualTimer *> m_timers;
};

} // namespace brevanta::test
