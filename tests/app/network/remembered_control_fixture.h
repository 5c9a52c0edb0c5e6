/*
 * Sets up a signed-in control whose link starts out untrusted while the relay's account route
 * reports it as trusted, so the two disagree until the link asks. Tests can change the relay's
 * answer, count how often it was asked and find the session file; teardown winds up auto-host,
 * pairing poll and link work in that order.
 */
#pragma once

#include "tests/app/network/remembered_fixture.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/pairing_poll.h"

namespace brevanta::test {

// A remote control "dev1" signed in with a plain token, as pairing leaves it, beside its own
// broker, on the relay double whose remembered endpoints RememberedRelay answers.
class RememberedControlTest : public RememberedFixture
{
protected:
    RememberedControlTest()
    {
        // The handler reads the member on each request, so a test that flips it changes the next
        // answer without a new route.
        relay.route("GET", "/api/me", [this](const RelayRequest &) {
            return RelayReply::json(Json{{"id", "dev1"}, {"trusted", trusted}, {"network_id", "net1"}, {"username", "anna"}});
        });
        relay.route("GET", "/api/devices", [](const RelayRequest &) { return RelayReply::json(Json::array()); });
        relay.route("POST", "/api/auto-host/pulse", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
        control.setStateForTest({.token = QStringLiteral("token-abcdefghijklmnopqrst"),
                                 .deviceId = QStringLiteral("dev1"),
                                 .networkId = QStringLiteral("net1"),
                                 .username = QStringLiteral("anna"),
                                 .signedIn = true,
                                 .trusted = false});
    }

    void TearDown() override
    {
        if (control.autoHost().running())
            runTask(control.autoHost().tick());
        settlePairingPoll(control);
        endLinkWork(control);
    }

    int askedMe() const { return int(relay.requestsTo("/api/me").size()); }
    QString pointer() const { return QString::fromStdString(profileDirectory.string()) + "/network-session.json"; }

    bool trusted = true;
    const std::filesystem::path profileDirectory = broker.profile("control").toStdString();
    ControllerHarness controller{broker.profile("control"), clock};
    // Declared after the controller it is built on, and therefore destroyed before it.
    NetworkLink control{linkHostFor(controller), relay.baseUrl(), true, clock};
};

} // namespace brevanta::test
