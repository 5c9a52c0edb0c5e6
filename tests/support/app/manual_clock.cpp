/*
 * Keeps time as two counters that change only in advance(), and makes timers that fire from there
 * instead of from an event loop. Each timer enters itself in the clock's list and computes its due
 * moment from the clock's monotonic time; the clock searches that list for the earliest one.
 * Either side may be destroyed first, as each clears the other's pointer to it.
 */
#include "tests/support/app/manual_clock.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace brevanta::test {

class ManualTimer final : public Timer
{
public:
    explicit ManualTimer(ManualClock *clock) : m_clock(clock) { m_clock->m_timers.push_back(this); }

    ~ManualTimer() override
    {
        if (m_clock)
            std::erase(m_clock->m_timers, this);
    }

    void start(std::chrono::milliseconds interval) override
    {
        if (!m_clock)
            throw std::logic_error("timer started after its manual clock was destroyed");
        m_interval = interval.count();
        m_due = m_clock->m_monotonicMs + m_interval;
        // Restarting an active timer gives it a new number, so it goes behind others due at the
        // same moment.
        m_order = ++m_clock->m_starts;
        m_active = true;
    }

    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    // Reschedules first, so that the timeout may stop, restart or delete this timer.
    void fire()
    {
        if (isSingleShot()) {
            m_active = false;
        } else {
            // A zero interval would fire forever at one instant; step it by a millisecond.
            m_due += std::max<qint64>(m_interval, 1);
            m_order = ++m_clock->m_starts;
        }
        emit timeout();
    }

    bool dueBefore(const ManualTimer &other) const
    {
        return m_due != other.m_due ? m_due < other.m_due : m_order < other.m_order;
    }

    ManualClock *m_clock;
    qint64 m_interval = 0;
    qint64 m_due = 0;
    std::uint64_t m_order = 0;
    bool m_active = false;
};

ManualClock::ManualClock(qint64 wallMs)
    : m_wallMs(wallMs)
{
}

ManualClock::~ManualClock()
{
    // A timer may outlive the clock; with a null pointer its destructor skips the list and start()
    // throws.
    for (ManualTimer *timer : m_timers)
        timer->m_clock = nullptr;
}

std::unique_ptr<Timer> ManualClock::makeTimer()
{
    return std::make_unique<ManualTimer>(this);
}

bool ManualClock::timerDueWithin(std::chrono::milliseconds span) const
{
    // The end of the span counts: a timer due in exactly 100 ms is within 100.
    return nextDue(m_monotonicMs + span.count()) != nullptr;
}

std::optional<std::chrono::milliseconds> ManualClock::untilNextTimer() const
{
    const ManualTimer *next = nextDue(std::numeric_limits<qint64>::max());
    if (!next)
        return std::nullopt;
    return std::chrono::milliseconds(next->m_due - m_monotonicMs);
}

ManualTimer *ManualClock::nextDue(qint64 until) const
{
    ManualTimer *next = nullptr;
    for (ManualTimer *timer : m_timers) {
        if (timer->m_active && timer->m_due <= until && (!next || timer->dueBefore(*next)))
            next = timer;
    }
    return next;
}

void ManualClock::advance(std::chrono::milliseconds step)
{
    if (step.count() < 0)
        throw std::invalid_argument("a manual clock only moves forward");
    const qint64 until = m_monotonicMs + step.count();
    // Searched anew after each timeout, since that may add, stop or delete timers. With a
    // repeating 100 ms timer started at 0, advance(250) fires it at 100 and 200, then stops at 250
    // with the next due at 300.
    while (ManualTimer *timer = nextDue(until)) {
        // Both clocks reach the due moment before the timeout runs, so its handler reads that time
        // and not the end of the step.
        m_wallMs += timer->m_due - m_monotonicMs;
        m_monotonicMs = timer->m_due;
        timer->fire();
    }
    m_wallMs += until - m_monotonicMs;
    m_monotonicMs = until;
}

int ManualClock::activeTimers() const
{
    return int(std::count_if(m_timers.begin(), m_timers.end(), [](const ManualTimer *timer) { return timer->m_active; }));
}

} // namespace brevanta::test
