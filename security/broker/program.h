#pragma once

#include <ostream>
#include <span>
#include <string>

#include "security/broker/clock_rule.h"
#include "security/broker/wake_links.h"

namespace keystead {

// The keystead program after its umask is set: reads the flags and runs one mode. The
// one-shot modes (audit-profile, join-installation, provision) print at most one JSON
// line on `out`; serve runs until SIGTERM or SIGINT. A failure prints one code on `err`.
// Returns the exit status.
int RunKeystead(std::span<const std::string> arguments, std::ostream &out, std::ostream &err);

// What serve mode reads the wall clock on and sends wake signals through; the shipped program
// uses the system's.
struct ServeLinks
{
    WallClock wallClock = SystemWallClock();
    WakeLinks wake;
};

// The same program serving on `links`, for a test build that runs it on a clock and a network of
// its own.
int RunKeystead(std::span<const std::string> arguments, std::ostream &out, std::ostream &err, ServeLinks links);

} // namespace keystead
