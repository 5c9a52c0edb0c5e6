#pragma once

#include <chrono>
#include <cstdint>

namespace keystead {

// Whole seconds since the Unix epoch at that wall-clock time: the time of signed records.
inline std::int64_t UnixSecondsAt(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// The wall clock now, in those seconds.
inline std::int64_t UnixSeconds()
{
    return UnixSecondsAt(std::chrono::system_clock::now());
}

} // namespace keystead
