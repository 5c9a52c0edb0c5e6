/*
 * Runs the pairing of a remote control with a computer through the link, with a real broker for
 * the vault and a relay double for the mailbox. An accepted invitation lies in the vault, a
 * refresh loads the account, and resumePairing signs a request, saves it and posts it. The runtime
 * then polls by the test clock until the computer's answer completes the pairing, which refreshes
 * the account. Other tests cut this path short by sign-out, disposal or deletion, or show that a
 * computer takes a different one.
 */
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/trust/pairing_records.h"
#include "app/trust/pairing_runtime.h"
#include "app/trust/peer_signer.h"
#include "local_relay/relay_pairings.h"
#include "tests/app/network/link_fixture.h"
#include "tests/app/network/remembered_fixture.h"
#include "tests/app/trust/pairing_fixture.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/tampering_broker.h"
#include "tests/support/app/wait_until.h"

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::RelayReply;
using test::RelayRequest;
using test::runTask;

// A remote control "ctl1" of network "net1", signed in with a token, whose vault lives in a real
// broker; the relay double holds the pairing mailbox. Time moves only when a test moves it.
class ControlPairingRuntimeTest : public test::RememberedFixture
{
protected:
    ControlPairingRuntimeTest()
    {
        // The relay keeps reporting the control as untrusted, so a pairing that reaches "complete"
        // does so through the computer's answer and not through this flag.
        relay.route("GET", "/api/me", [this](const RelayRequest &) {
            return RelayReply::json({{"id", "ctl1"}, {"network_id", "net1"}, {"trusted", false}});
        });
        relay.route("GET", "/api/devices", [](const RelayRequest &) { return RelayReply::json(Json::array()); });
        relay.route("GET", "/api/network/profile", [](const RelayRequest &) { return RelayReply::notFound(); });
        // No network id is set here; the relay names net1 in /api/me, and the tests refresh before
        // they resume the pairing.
        control.setStateForTest({
            .token = QStringLiteral("token-abcdefghijklmnopqrst"),
            .deviceId = QStringLiteral("ctl1"),
            .signedIn = true
        });
    }

    // A publish also starts broker work (the network's power trust, the wake routes) that no
    // dispose ends: it runs to its end before the link goes.
    void TearDown() override { EXPECT_TRUE(test::disposeAndSettle(control)); }

    void acceptInvitation()
    {
        // The invitation goes into the control's own vault, where the runtime looks for it. The
        // clock gives milliseconds and the link takes seconds, so the division comes first and the
        // invitation then runs for 600 seconds.
        runTask(PeerSigner(control.deviceVault(), clock).acceptLink(computer.link(clock.wallMs() / 1000 + 600)));
    }

    // From now on the relay answers the pairing with the computer's response to its request.
    void answerFromComputer()
    {
        // Takes the first pairing in the mailbox, so a request must have been posted before this
        // is called.
        const Json request = pairings.pairings().begin()->second.packet;
        const Json packet = computer.answer(request, 1, clock.wallMs() / 1000);
        // The answer is made once and copied into the handler, which outlives this function. The
        // star stands for the pairing's id, so the id need not be known here.
        relay.route("GET", "/api/security/pairings/*/result",
                    [packet](const RelayRequest &) { return RelayReply::json({{"phase", "complete"}, {"packet", packet}}); });
    }

    int asked(const QString &relayPath) const
    {
        int count = 0;
        for (const RelayRequest &request : relay.requests())
            count += request.path.startsWith(QStringLiteral("/kelvaro") + relayPath);
        return count;
    }

    test::InvitingComputer computer;
    test::RelayPairings pairings{relay};
    test::ControllerHarness controller{broker.profile("control"), clock};
    // Declared last because it is built from the controller and relay above it. Members are
    // destroyed in reverse order, so the link also goes before the controller it uses.
    NetworkLink control{linkHostFor(controller), relay.baseUrl(), true, clock};
};

TEST_F(ControlPairingRuntimeTest, ARefreshStartsThePairingAndTheAnswerCompletesItThroughTheLink)
{
    acceptInvitation();
    runTask(control.refresh());
    runTask(control.resumePairing());
    // The request has been posted and the runtime now waits, so the mailbox holds exactly one
    // pairing, addressed to this control.
    EXPECT_EQ(control.pairing().phase(), "waiting");
    ASSERT_EQ(pairings.pairings().size(), 1u);
    EXPECT_EQ(pairings.pairings().begin()->second.peer, "ctl1");

    answerFromComputer();
    // Counted before the clock moves, so that the refresh made by the completion can be told from
    // the earlier one.
    const int refreshes = asked("/api/me");
    clock.advance(3s);
    // Moving the clock only makes the next poll due. The answer still passes through the relay and
    // the broker on the event loop, so the phase has to be awaited.
    ASSERT_TRUE(test::waitUntil([this] { return control.pairing().phase() == "complete"; }));
    // The completion refreshed the account through the link and the pending record is gone.
    EXPECT_GT(asked("/api/me"), refreshes);
    EXPECT_TRUE(runTask(PeerSigner(control.deviceVault(), clock).pending()).is_null());
    EXPECT_FALSE(control.completingPairing());
}

TEST_F(ControlPairingRuntimeTest, ASignOutPausesThePairingAndDisposingEndsIt)
{
    relay.route("POST", "/api/logout", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    acceptInvitation();
    runTask(control.refresh());
    runTask(control.resumePairing());
    ASSERT_EQ(control.pairing().phase(), "waiting");

    runTask(control.logout());
    // Signing out stops the polling. Three seconds were enough for the next poll in the test
    // above, so the 30 seconds below are well past it and the count must still not move.
    EXPECT_EQ(control.pairing().phase(), "idle");
    const int reads = asked("/api/security/pairings/");
    clock.advance(30s);
    EXPECT_EQ(asked("/api/security/pairings/"), reads);

    control.dispose();
    // Resuming a disposed link returns normally and starts nothing, so a late call cannot bring
    // the polling back.
    runTask(control.resumePairing());
    EXPECT_EQ(control.pairing().phase(), "idle");
    EXPECT_EQ(asked("/api/security/pairings/"), reads);
}

// The request is saved in the vault before it goes: a link that goes meanwhile sends nothing.
TEST_F(ControlPairingRuntimeTest, ALinkThatGoesWhileItsRequestIsSignedSendsNothing)
{
    acceptInvitation();
    auto going = std::make_unique<NetworkLink>(linkHostFor(controller), relay.baseUrl(), true, clock);
    going->setStateForTest({.token = QStringLiteral("token-abcdefghijklmnopqrst"), .deviceId = QStringLiteral("ctl1"),
                            .signedIn = true});
    // Set up after the invitation was accepted, because accepting it writes to the same vault and
    // would set off the hook too early.
    test::TamperingBroker tampering{broker.security()};
    tampering.tamper("vault.write", [&going](const Json &reply) {
        // Only the first write finds a link to remove; any later one passes through. The reply is
        // left as it is, so the save itself succeeds.
        if (going) {
            going->dispose();
            going.reset();
        }
        return reply.dump();
    });
    runTask(going->refresh());
    // The refresh wrote nothing to the vault, so the link is still there and the write that
    // removes it belongs to the signing.
    ASSERT_TRUE(going);

    runTask(going->resumePairing());

    EXPECT_FALSE(going);
    EXPECT_TRUE(pairings.pairings().empty());
    // Both links are made from the same controller, so the request saved by the deleted link can
    // be read through the vault of the other.
    EXPECT_EQ(runTask(PeerSigner(control.deviceVault(), clock).pending()).value("peer", Json()), "ctl1")
        << "the request was signed and saved";
}

// A control that has no installation yet has no pending request, and its poll makes none.
TEST_F(ControlPairingRuntimeTest, AControlWithoutItsInstallationStaysIdleAndSetsNoneUp)
{
    const std::filesystem::path installation = std::filesystem::path(control.profileDirectory().toStdString())
                                               / "installation-profile.json";
    // Checked first, since the absence at the end would prove nothing if the setup had already
    // made the file.
    ASSERT_FALSE(std::filesystem::exists(installation));
    runTask(control.refresh());
    // The runtime has its context, so staying idle is down to the missing installation and not to
    // an account it cannot work for.
    ASSERT_TRUE(control.pairingContext().has_value());

    runTask(control.resumePairing());

    EXPECT_EQ(control.pairing().phase(), "idle");
    EXPECT_FALSE(std::filesystem::exists(installation));
    EXPECT_EQ(asked("/api/security/pairings/"), 0);
}

TEST_F(ControlPairingRuntimeTest, AComputerNeverRunsTheRuntimeButPollsPairingsOnEveryPublish)
{
    relay.route("GET", "/api/security/pairings/pending",
                [](const RelayRequest &) { return RelayReply::json({{"items", Json::array()}}); });
    // A control publishes and refreshes without asking for pending pairings; that list is polled
    // by the computer's side.
    control.publish();
    runTask(control.refresh());
    EXPECT_EQ(asked("/api/security/pairings/pending"), 0);

    // The computer gets the fixture's other profile, so it shares no state with the control. The
    // flag below is false for a computer, and it is signed in and trusted from the start.
    test::ControllerHarness computerController{profile, clock};
    NetworkLink computerLink{linkHostFor(computerController), relay.baseUrl(), false, clock};
    computerLink.setStateForTest({
        .token = QStringLiteral("token-abcdefghijklmnopqrst"),
        .deviceId = QStringLiteral("dev1"),
        .networkId = QStringLiteral("net1"),
        .signedIn = true,
        .trusted = true
    });
    // Without a context the control's runtime has nothing to run on, so the poll that follows
    // comes from publish itself.
    EXPECT_FALSE(computerLink.pairingContext());
    computerLink.publish();
    EXPECT_TRUE(test::waitUntil([this] { return asked("/api/security/pairings/pending") == 1; }));
    // The relay has logged the request before the link has dealt with its answer, so the end of
    // the poll is awaited separately.
    EXPECT_TRUE(test::waitUntil([&] { return !computerLink.pollingPairings(); }));
    // TearDown settles only the control, so this link has to finish its broker work here, while
    // its controller still exists.
    EXPECT_TRUE(test::disposeAndSettle(computerLink));
}

} // namespace
} // namespace brevanta
