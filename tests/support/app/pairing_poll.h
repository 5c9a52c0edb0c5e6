#pragma once

#include "app/network/network_link.h"
#include "tests/support/app/wait_until.h"

#include <gtest/gtest.h>

namespace brevanta::test {

// Waits until a pairing poll that a publish of `link` started has ended, so that its relay request
// does not outlive the relay and the clock of the test.
inline void settlePairingPoll(const NetworkLink &link)
{
    EXPECT_TRUE(waitUntil([&link] { return !link.pollingPairings(); }));
}

} // namespace brevanta::test
