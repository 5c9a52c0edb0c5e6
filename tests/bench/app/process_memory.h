#pragma once

#include <fstream>
#include <string>

namespace brevanta::bench {

// The "VmRSS" or "VmHWM" line of /proc/self/status, in KiB.
inline long long statusKiB(const std::string &key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stoll(line.substr(key.size() + 1));
    }
    return 0;
}

// Starts a new peak: the kernel sets it back to the present size.
inline void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace brevanta::bench
