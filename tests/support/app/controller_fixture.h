#pragma once

#include "app/common/json.h"
#include "app/host/agent_connection.h"
#include "app/host/native_turn_guard.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace brevanta::test {

// A controller on a fresh profile and a manual clock, reaching the agent through `agent` (by
// default the agent's child process), and disposed of at the end of the test.
class ControllerFixture : public ::testing::Test
{
protected:
    explicit ControllerFixture(std::unique_ptr<AgentConnection> agent = nullptr);
    void TearDown() override;

    // connection-health.json, or null when it does not exist.
    Json health() const;

    TempDir profile;
    ManualClock clock;
    // A turn journal on the profile, which a test may give the controller; it outlives the controller.
    NativeTurnGuard turnJournal;
    ControllerHarness controller;
};

// A signed-in account reply of account/read.
Json signedInAccount(const std::string &email, const std::string &plan = "plus");

} // namespace brevanta::test
