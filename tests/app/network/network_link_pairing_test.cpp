/*
 * Exercises the pairing side of a network link against a relay double, from both ends. A control
 * reads the state of a pairing and sends its request packet, while a computer polls for such
 * requests, approves the peer and posts an answer. A link that was just paired then completes its
 * sign-in. Link state is often set directly, so that a test starts from the exact combination it
 * needs. Outcomes are read from the requests the relay recorded and from the messages of thrown
 * failures.
 */
#include "app/network/network_link.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/trust/linux_security_ingress.h"
#include "tests/app/network/link_fixture.h"
#include "tests/app/network/pairing_fixture.h"
#include "tests/app/network/remembered_fixture.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/pairing_poll.h"
#include "tests/support/app/wait_until.h"

#include <tuple>

namespace brevanta {
namespace {

using test::RelayReply;
using test::RelayRequest;
using test::runTask;
using test::thrownBy;

using test::ComputerPairingTest;
using test::signInForPairing;

// A remote control's link on the relay double.
class ControlPairingTest : public test::LinkTest
{
protected:
    ControlPairingTest() { signInForPairing(control); }

    // The `true` makes this a control's link. The `link` inherited from the base fixture belongs
    // to a computer, and the first test relies on that difference.
    NetworkLink control{linkHostFor(controller), relay.baseUrl(), true, clock};
    const Json pending{{"id", "0123456789abcdef0123456789abcdef"}, {"target", "dev1"}, {"network", "net1"}};
};

TEST_F(ControlPairingTest, OnlyASignedInControlWithADeviceAndANetworkHasAPairingContext)
{
    // The context holds the relay address, the network and the control's own device id, in that
    // order.
    EXPECT_EQ(control.pairingContext(), (PairingContext{relay.baseUrl().toString(), "net1", "ctl1"}));
    signInForPairing(link);
    EXPECT_FALSE(link.pairingContext());
    // Each entry spoils one condition on an otherwise complete link, so a dropped check fails
    // under its own entry. The explicit empty optional clears a field, while a field that is not
    // named keeps its value.
    const std::function<void(NetworkLink &)> spoilers[] = {
        [](NetworkLink &l) { l.setStateForTest({.token = std::optional<QString>()}); },
        [](NetworkLink &l) { l.setStateForTest({.deviceId = std::optional<QString>()}); },
        [](NetworkLink &l) { l.setStateForTest({.networkId = std::optional<QString>()}); },
        [](NetworkLink &l) { l.setStateForTest({.accessRefused = true}); },
        [](NetworkLink &l) { l.setStateForTest({.loggingOut = true}); },
        [](NetworkLink &l) { l.setStateForTest({.signedIn = false}); },
        [](NetworkLink &l) { l.dispose(); }};
    for (const auto &spoil : spoilers) {
        // A new link for each entry, because a disposed or cleared one would return no context for
        // the next entry whatever that entry did.
        NetworkLink other{linkHostFor(controller), relay.baseUrl(), true, clock};
        signInForPairing(other);
        spoil(other);
        EXPECT_FALSE(other.pairingContext());
    }
}

// A 404 becomes the phase "missing" instead of a failure. 401, 403 and 410 share one message of
// the link's own, and a 500 passes on the relay's text.
TEST_F(ControlPairingTest, ReadsThePairingStateAndTellsAnUnknownRequestFromARefusal)
{
    const struct
    {
        int status;
        Json expected;
        // Empty for the rows that must return `expected`; the other rows must throw with this
        // message.
        QString failure;
    } cases[] = {
        {200, Json{{"phase", "pending"}}, {}},
        {404, Json{{"phase", "missing"}}, {}},
        {401, {}, QStringLiteral("Подключение требует проверки")},
        {403, {}, QStringLiteral("Подключение требует проверки")},
        {410, {}, QStringLiteral("Подключение требует проверки")},
        {500, {}, QStringLiteral("отказ")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // The refusals all carry the same detail, so the table shows which statuses repeat the
        // relay's words and which replace them.
        answer("GET", "/api/security/pairings/*/result",
               RelayReply::json(c.status == 200 ? Json{{"phase", "pending"}} : Json{{"detail", "отказ"}}, c.status));
        if (c.failure.isEmpty())
            EXPECT_EQ(runTask(control.readPairingStatus(QString::fromStdString(pending.at("id")))), c.expected);
        else
            EXPECT_EQ(thrownBy(control.readPairingStatus(QString::fromStdString(pending.at("id")))).message, c.failure);
    }
    // The id becomes part of a request path, so one that climbs out of it with `..` has to be
    // refused.
    EXPECT_EQ(thrownBy(control.readPairingStatus("../me")).message, QStringLiteral("Недопустимый идентификатор подключения"));
}

TEST_F(ControlPairingTest, ARequestRefusedForGoodIsBlockedAndAChangedScopeSendsNothing)
{
    const Json packet{{"body", "Ym9keQ=="}, {"mac", "bWFj"}};
    // Taken once and kept, so that the last step can change the link's network underneath it.
    const PairingContext context = *control.pairingContext();
    const QString path = "/api/security/pairings/" + QString::fromStdString(pending.at("id"));

    answer("POST", path, RelayReply::json(Json::object()));
    runTask(control.sendPairRequest(pending, context, packet));
    ASSERT_EQ(requestsTo(path).size(), 1);
    // The pairing id travels in the path and the network is not sent at all; the body holds just
    // the target and the packet.
    EXPECT_EQ(requestsTo(path).first().json(), (Json{{"target", "dev1"}, {"packet", packet}}));

    // Every status here except 500 is a final refusal and throws PairingBlocked. A 500 stays a
    // RelayFailure with its status, so callers can tell the two apart.
    for (const int status : {401, 403, 404, 409, 410, 422, 500}) {
        SCOPED_TRACE(status);
        answer("POST", path, RelayReply::json(Json{{"detail", "отказ"}}, status));
        try {
            runTask(control.sendPairRequest(pending, context, packet));
            // Reached when nothing was thrown. It records the failure without ending the loop, so
            // the remaining statuses are still tried.
            ADD_FAILURE() << "sent";
        } catch (const PairingBlocked &blocked) {
            EXPECT_NE(status, 500);
            EXPECT_EQ(blocked.message(), NetworkLink::pairingBlockedText);
        } catch (const RelayFailure &failure) {
            EXPECT_EQ(failure.status(), 500);
        }
    }

    // The count already includes the first send and the refused ones, so the last step compares
    // with it and not with a fixed number.
    const qsizetype sent = requestsTo(path).size();
    // The link is now in net2 while the context still says net1. The call must end without an
    // exception and without a request.
    control.setStateForTest({.networkId = QStringLiteral("net2")});
    runTask(control.sendPairRequest(pending, context, packet));
    EXPECT_EQ(requestsTo(path).size(), sent);
}

// A link signed in with a remembered session that its real broker proves.
class CompletingPairingTest : public test::RememberedLinkFixture
{
protected:
    CompletingPairingTest()
    {
        // Each handler copies its reply, because the list is gone when the constructor ends while
        // the relay still calls the handlers.
        for (const auto &[method, path, reply] :
             {std::tuple{"GET", "/api/me", Json{{"id", "dev1"}, {"trusted", true}, {"network_id", "net1"}}},
              std::tuple{"GET", "/api/devices", Json::array()},
              std::tuple{"POST", "/api/auto-host/pulse", Json::object()}})
            relay.route(method, path, [reply](const RelayRequest &) { return RelayReply::json(reply); });
    }
};

// Completion is put off while relayed work is admitted or another completion runs. Both causes are
// set up alone and undone before the next step, so each refusal has one explanation.
TEST_F(CompletingPairingTest, CompletingWaitsForRunningWorkAndOnARememberedSessionOnlyRefreshes)
{
    link.relayedJob().admit();
    EXPECT_EQ(thrownBy(link.completePairing()).message, QStringLiteral("Завершение подключения временно отложено"));
    link.relayedJob().finishCommand();
    link.setStateForTest({.completingPairing = true});
    EXPECT_EQ(thrownBy(link.completePairing()).message, QStringLiteral("Завершение подключения временно отложено"));
    link.setStateForTest({.completingPairing = false});
    // Both refusals came before any request was made.
    EXPECT_TRUE(relay.requests().isEmpty());

    runTask(link.login("anna", "secret-password", "Рабочий"));
    ASSERT_TRUE(link.rememberedSignIn());
    // Sign-in switches the bridge on; its attempt has asked the relay once it opens the bridge.
    ASSERT_TRUE(test::waitUntil([this] { return !relay.bridges().isEmpty(); }));
    // Counted after the bridge attempt has asked its own question; otherwise that question could
    // land later and make the expected `asks + 1` wrong.
    const int asks = asked("/api/me");
    // The result is dropped on purpose: the check below concerns what is asked from here on.
    endpointsAsked();

    runTask(link.completePairing());
    EXPECT_EQ(asked("/api/me"), asks + 1);
    EXPECT_TRUE(endpointsAsked().isEmpty());
    EXPECT_TRUE(link.rememberedSignIn());
    // The flag must be lowered again, since a raised one postpones completion, as shown above.
    EXPECT_FALSE(link.completingPairing());
}

// Of three items only the last may be acted on. The first is aimed at dev2 while this computer is
// dev1, and the second differs from the last in the extra `true`.
TEST_F(ComputerPairingTest, EnrolsThePeerThroughTheBrokerThenApprovesAndAnswers)
{
    items.push_back(pairItem("ctl7", "net1", "dev2"));
    items.push_back(pairItem("ctl8", "net1", "dev1", true));
    items.push_back(pairItem("ctl9", "net1", "dev1"));
    runTask(link.pollPairings());

    const QString answered = "/api/security/pairings/" + QString::fromStdString(items[2].at("id")) + "/response";
    // The lists are compared in order, so the approval has to reach the relay before the response
    // does.
    EXPECT_EQ(asked("POST"), (QStringList{"/api/devices/ctl9/approve", answered}));
    // The response is the last request of the poll. Its body is base64 over JSON that names the
    // peer, the target and the grant.
    const Json response = relay.requests().last().json().at("packet");
    const Json joined = Json::parse(base64Decode(QString::fromStdString(response.at("body"))).toStdString());
    EXPECT_EQ(joined.at("peer"), "ctl9");
    EXPECT_EQ(joined.at("target"), "dev1");
    EXPECT_TRUE(joined.at("grant").is_object());
    EXPECT_FALSE(link.pollingPairings());
}

TEST_F(ComputerPairingTest, PollsOnlyASignedInTrustedComputerAndSkipsABadItemQuietly)
{
    // Without trust the poll returns before it asks the relay for anything, the list of items
    // included.
    link.setStateForTest({.trusted = false});
    runTask(link.pollPairings());
    EXPECT_TRUE(relay.requests().isEmpty());

    link.setStateForTest({.trusted = true});
    // The packet is a string where pairItem supplies a real one. The poll must neither throw nor
    // stop here, and the good item after it is still answered.
    items.push_back(Json{{"id", "x"}, {"peer", "ctl9"}, {"packet", "not a packet"}});
    items.push_back(pairItem("ctl9", "net1", "dev1"));
    runTask(link.pollPairings());
    const QString answered = "/api/security/pairings/" + QString::fromStdString(items[1].at("id")) + "/response";
    EXPECT_EQ(asked("POST"), (QStringList{"/api/devices/ctl9/approve", answered}));
    EXPECT_FALSE(link.pollingPairings());
}

// Unlike a malformed item, a refused approval ends the whole poll: ctl9 is valid but is not
// approved, and ctl8 gets no response. The task itself still ends without an exception.
TEST_F(ComputerPairingTest, ARelayThatRefusesAnApprovalEndsThePoll)
{
    items.push_back(pairItem("ctl8", "net1", "dev1"));
    items.push_back(pairItem("ctl9", "net1", "dev1"));
    // Refuses ctl8 alone, so a poll that wrongly went on to ctl9 would show up as further POST
    // requests.
    relay.route("POST", "/api/devices/ctl8/approve",
                [](const RelayRequest &) { return RelayReply::json(Json{{"detail", "Устройство недоступно"}}, 409); });
    runTask(link.pollPairings());
    EXPECT_EQ(asked("POST"), QStringList{"/api/devices/ctl8/approve"});
    EXPECT_FALSE(link.pollingPairings());
}

} // namespace
} // namespace brevanta
