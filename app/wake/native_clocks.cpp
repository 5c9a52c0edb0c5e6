#include "app/wake/native_clocks.h"

#include "app/common/failures.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace brevanta {

namespace {

constexpr int monotonicClock = 1;
constexpr int bootClock = 7;

struct ClockReading
{
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

[[noreturn]] void clockUnavailable()
{
    throw Failure(QStringLiteral("wake_clock_unavailable"));
}

// Reads one clock into a zero-filled record of two signed 64-bit integers.
ClockReading readClock(CLibrary &library, int clockId)
{
    void *record = library.calloc(2, 8);
    if (!record)
        clockUnavailable();
    const int status = library.clockGettime(clockId, record);
    ClockReading reading;
    std::memcpy(&reading.seconds, record, 8);
    std::memcpy(&reading.nanoseconds, static_cast<const char *>(record) + 8, 8);
    library.free(record);
    if (status != 0)
        clockUnavailable();
    return reading;
}

std::int64_t clockNanoseconds(const ClockReading &reading)
{
    return reading.seconds * 1'000'000'000 + reading.nanoseconds;
}

} // namespace

qint64 nativeSuspendedMilliseconds(CLibrary &library)
{
    // The monotonic clock first: the boot clock read after it has run on at least as far, so the
    // time between the two reads never makes the difference negative.
    const ClockReading monotonic = readClock(library, monotonicClock);
    const ClockReading boot = readClock(library, bootClock);
    return std::max<std::int64_t>(0, clockNanoseconds(boot) - clockNanoseconds(monotonic)) / 1'000'000;
}

qint64 nativeMonotonicMicroseconds(CLibrary &library)
{
    const ClockReading monotonic = readClock(library, monotonicClock);
    return monotonic.seconds * 1000000 + monotonic.nanoseconds / 1000;
}

} // namespace brevanta
