#include "tests/support/app/scripted_controller.h"

#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QTimer>

#include <filesystem>
#include <sstream>

namespace brevanta::test {

ScriptedControllerTest::ScriptedControllerTest()
{
    environment.set("FAKE_APP_SERVER_LOG", (profile.path() / "agent-requests.log").string());
    environment.unset("FAKE_APP_SERVER_SCRIPT");
}

void ScriptedControllerTest::TearDown()
{
    ControllerFixture::TearDown();
    waitForChildProcessesToEnd();
}

void ScriptedControllerTest::script(const Json &actionsByMethod)
{
    environment.set("FAKE_APP_SERVER_SCRIPT", plainJson(actionsByMethod));
}

void ScriptedControllerTest::connectAgent()
{
    runTask(controller.connect(fakeAppServerExecutable()), std::chrono::seconds(20));
}

void ScriptedControllerTest::waitForAttemptEnd()
{
    if (!waitUntil([this] { return !controller.connecting; }))
        throw std::runtime_error("the connection attempt did not end");
}

void ScriptedControllerTest::waitForRequests(const QString &method, std::size_t count)
{
    QTimer look;
    look.start(5);
    if (!waitUntil([&] { return requestsReceived(method).size() >= count; }))
        throw std::runtime_error("the agent did not receive " + method.toStdString());
}

std::vector<Json> ScriptedControllerTest::requestsReceived() const
{
    std::vector<Json> requests;
    std::istringstream lines(readText(profile.path() / "agent-requests.log"));
    for (std::string line; std::getline(lines, line);) {
        const Json message = Json::parse(line, nullptr, false);
        if (message.is_object() && message.contains("id") && message.contains("method"))
            requests.push_back(message);
    }
    return requests;
}

std::vector<Json> ScriptedControllerTest::requestsReceived(const QString &method) const
{
    std::vector<Json> matching;
    for (const Json &request : requestsReceived()) {
        if (request.at("method") == method.toStdString())
            matching.push_back(request);
    }
    return matching;
}

} // namespace brevanta::test
