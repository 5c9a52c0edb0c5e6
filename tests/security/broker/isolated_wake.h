#pragma once

#include "security/broker/wake_links.h"
#include "security/wake/wake_failure.h"
#include "tests/security/fake_wake_network.h"

namespace keystead::test {

// Reaches no firmware: every AMT connection fails before anything leaves this process.
class UnreachableDialer final : public Dialer
{
public:
    mutable int dials = 0;
    SocketHandle dial(const IPAddress &, std::uint16_t, const Deadline &) const override
    {
        ++dials;
        FailAMT();
    }
};

// The wake links of every test broker that is given none: a LAN without interfaces and no
// firmware, so no test can reach the machine's real network.
inline WakeLinks IsolatedWake()
{
    static const FakeWakeNetwork noInterfaces;
    static const UnreachableDialer noFirmware;
    return {&noInterfaces, &noFirmware, &SystemClock()};
}

} // namespace keystead::test
