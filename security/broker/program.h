#pragma once

#include <ostream>
#include <span>
#include <string>

#include "security/broker/clock_rule.h"
#include "security/broker/wake_links.h"

namespace keystead {

// What serve mode reads the wall clock on and sends wake signals through: the system's, unless a
// test build of the program runs it on a clock and a network of its own.
struct ServeLinks
{
    WallClock wallClock = SystemWallClock();
    WakeLinks wake;
};

// The keystead program after its umask is set: reads the flags and runs one mode. The
// one-shot modes (audit-profile, join-installation, provision) print at most one JSON
// line on `out`; serve runs on `links` until SIGTERM or SIGINT. A failure prints one code on
// `err`. Returns the exit status.
int RunKeystead(std::span<const std::string> arguments, std::ostream &out, std::ostream &err, ServeLinks links = {});

} // namespace keystead
