#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "security/broker/intent.h"
#include "security/broker/unix_time.h"
#include "security/engine.h"

namespace keystead {

using WallTime = std::chrono::system_clock::time_point;
using WallNow = std::function<WallTime()>;
using Sleep = std::function<void(std::chrono::system_clock::duration)>;

// The wall clock that signed times are read on, and a sleep on it. The server takes them
// as one value so that a test can run it on a clock of its own and never wait for real.
struct WallClock
{
    WallNow now;
    Sleep sleep;
};

// The system's wall clock and a real sleep.
WallClock SystemWallClock();

// A command issued up to 5 s ahead of the clock is verified at its issue time against the
// policy from `source`, and then waited for until its issue second begins; a command not
// ahead passes at once. Throws Rejected "command_denied" for one further ahead, and the
// codes of decoding the command, the policy source and Verify.
void waitForIssued(const PolicySource &source, const WallNow &now, const Sleep &sleep, const Envelope &envelope);

} // namespace keystead
