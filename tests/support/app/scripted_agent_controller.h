#pragma once

#include "tests/support/app/controller_fixture.h"
#include "tests/support/app/scripted_agent.h"

namespace brevanta::test {

// A controller whose agent is a ScriptedAgent in process.
class ScriptedAgentControllerTest : public ControllerFixture
{
protected:
    ScriptedAgentControllerTest();
    // Disposes of the controller, which closes the agent, and lets the failed requests end.
    void TearDown() override;

    // One connection attempt with the scripted agent, to its end.
    void connectAgent();

    ScriptedAgent &agent;

private:
    explicit ScriptedAgentControllerTest(ScriptedAgent *made);
};

} // namespace brevanta::test
