#pragma once

#include "app/common/json.h"
#include "tests/support/app/controller_fixture.h"
#include "tests/support/scoped_environment.h"

#include <QString>

#include <vector>

namespace brevanta::test {

// A controller whose agent is the scripted stand-in for the app-server in a child process
// (tests/support/fake_app_server.py), for faults of the process itself. The stand-in takes its
// script when it starts, so a script set between two connections holds for the second.
class ScriptedControllerTest : public ControllerFixture
{
protected:
    ScriptedControllerTest();
    void TearDown() override;

    // The actions by method of the next agent started.
    void script(const Json &actionsByMethod);
    // One connection attempt with the stand-in, to its end.
    void connectAgent();
    // Runs the event loop until the controller is neither connecting nor about to be: the end of
    // an attempt that a timer started.
    void waitForAttemptEnd();

    // Runs the event loop until the agents of this test received `count` requests of `method`.
    // The log is a file, whose growth wakes nothing: the wait looks at it every few milliseconds.
    void waitForRequests(const QString &method, std::size_t count = 1);

    // The requests the agents of this test received, oldest first.
    std::vector<Json> requestsReceived() const;
    // Those with `method`.
    std::vector<Json> requestsReceived(const QString &method) const;

    ScopedEnvironment environment;
};

} // namespace brevanta::test
