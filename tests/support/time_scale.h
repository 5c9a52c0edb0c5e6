#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>

namespace brevanta::test {

// How many times longer than its written limit a test may wait for what it awaits. The build
// sets it (BREVANTA_TEST_TIME_SCALE): the sanitized build runs several times slower than the
// plain one, and either may run on a machine busy with other work. Every limit a test waits
// under is stretched by it, so that a limit is reached only when the awaited thing never comes.
inline double timeScale()
{
    static const double scale = [] {
        const char *set = std::getenv("BREVANTA_TEST_TIME_SCALE");
        const double read = set ? std::strtod(set, nullptr) : 1.0;
        return read >= 1.0 ? read : 1.0;
    }();
    return scale;
}

// `limit` stretched by the time scale.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit)
{
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(limit.count()) * timeScale()));
}

// The same in whole milliseconds, as the blocking waits of Qt and poll take it.
inline int scaledMsecs(std::chrono::milliseconds limit)
{
    return static_cast<int>(std::min<long long>(scaled(limit).count(), INT_MAX));
}

} // namespace brevanta::test
