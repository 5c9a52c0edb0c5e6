#include "tests/support/app/scripted_agent_controller.h"

#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"

#include <memory>

namespace brevanta::test {

ScriptedAgentControllerTest::ScriptedAgentControllerTest()
    : ScriptedAgentControllerTest(new ScriptedAgent)
{
}

// The controller owns the agent from the start; the test keeps a reference.
ScriptedAgentControllerTest::ScriptedAgentControllerTest(ScriptedAgent *made)
    : ControllerFixture(std::unique_ptr<AgentConnection>(made))
    , agent(*made)
{
}

void ScriptedAgentControllerTest::TearDown()
{
    ControllerFixture::TearDown();
    EXPECT_TRUE(settlePendingWork());
}

void ScriptedAgentControllerTest::connectAgent()
{
    runTask(controller.connect(QStringLiteral("scripted-agent")));
}

} // namespace brevanta::test
