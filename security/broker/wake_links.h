#pragma once

#include "security/clock.h"
#include "security/wake/dialer.h"
#include "security/wake/system_wake_network.h"
#include "security/wake/wake_network.h"

namespace keystead {

// What the wake ops reach the LAN and the AMT firmware through, and the clock their send
// deadlines run on; tests put a recording network and a loopback dialer in place.
struct WakeLinks
{
    const WakeNetwork *network = &SystemWakeNetwork();
    const Dialer *dialer = &TcpDialer();
    const Clock *clock = &SystemClock();
};

} // namespace keystead
