#pragma once

#include "app/wake/c_library.h"
#include "tests/app/wake/wake_fakes.h"
#include "tests/support/app/manual_clock.h"

#include <cstdint>
#include <cstring>

namespace brevanta::test {

// Fills a clock_gettime record with `seconds` and `nanoseconds`.
inline void writeClockRecord(void *record, std::int64_t seconds, std::int64_t nanoseconds)
{
    std::memcpy(record, &seconds, 8);
    std::memcpy(static_cast<char *>(record) + 8, &nanoseconds, 8);
}

// The two clocks of a computer that was booted `bootSeconds` before the manual clock started and
// has spent the milliseconds in the state folder's "suspended-ms" suspended.
class ScriptedClocks final : public CLibrary
{
public:
    static constexpr qint64 bootSeconds = 1000;

    ScriptedClocks(const ManualClock &clock, const WakeFakes &fakes) : m_clock(clock), m_fakes(fakes) {}

    int clockGettime(int clockId, void *record) override
    {
        qint64 ms = bootSeconds * 1000 + m_clock.monotonicMs();
        if (clockId == 7)
            ms += QString::fromStdString(m_fakes.read("suspended-ms")).trimmed().toLongLong();
        writeClockRecord(record, ms / 1000, (ms % 1000) * 1000000 + 123);
        return 0;
    }

private:
    const ManualClock &m_clock;
    const WakeFakes &m_fakes;
};

} // namespace brevanta::test
