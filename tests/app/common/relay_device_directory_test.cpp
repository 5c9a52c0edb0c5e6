/*
 * Sends requests to a relay's device endpoints and checks their effect on access and on the device
 * list. A NetworkDirectory joins a relay to its world and signs in two devices: host-1, a trusted
 * computer, and phone-1, an untrusted control. send calls the relay with a given token, and listed
 * reads a device's record back. Where a test needs a state that it does not reach by requests, it
 * takes world.state(), edits the JSON and restores it.
 */
#include "local_relay/relay_world.h"
#include "tests/support/app/local_relay_names.h"

#include "tests/support/app/https_probe.h"
#include "tests/support/app/manual_clock.h"

#include "app/common/base64.h"

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

// The stateful relay with a computer and a control of anna's network signed in.
struct NetworkDirectory
{
    explicit NetworkDirectory(ManualClock &clock)
        : world(relay, clock)
    {
        relay.authority().trustInThisProcess();
        // The last argument is what sets the trusted computer apart from the control; the returned
        // tokens later choose who is calling in send.
        computer = world.signIn("host-1", "Компьютер", true).toUtf8();
        control = world.signIn("phone-1", "Телефон", false).toUtf8();
    }

    // A body makes the request a POST, and its absence a GET. Calls made before there is a sign-in
    // pass an empty token, which leaves nothing after Bearer.
    ProbeReply send(const QString &path, const QByteArray &token, const std::optional<Json> &body = std::nullopt)
    {
        RelayHeaders headers{{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
        return probe(relay.baseUrl().resolved(QUrl(path)), body ? "POST" : "GET",
                     body ? QByteArray::fromStdString(body->dump()) : QByteArray(), headers);
    }

    // Asks as the computer, so it keeps working after phone-1 has lost its access. An id that is
    // not in the list gives a null Json.
    Json listed(const char *id)
    {
        for (const Json &record : Json::parse(send("api/devices", computer).body.toStdString())) {
            if (record.at("id") == id)
                return record;
        }
        return Json();
    }

    // relay has to stay declared before world: members are built in that order, and world is
    // constructed from relay.
    RelayDouble relay;
    RelayWorld world;
    QByteArray computer;
    QByteArray control;
};

Json directoryReply(const ProbeReply &reply)
{
    return Json::parse(reply.body.toStdString());
}

// The packet of the pair response a computer re-signed for `peer`.
Json restoredGrant(const char *peer)
{
    // The response travels as the base64 of its JSON text beside a mac, which is a fixed text
    // here. What varies between the calls is peer, the control the grant is for.
    const Json response{{"version", 1}, {"kind", "pair-response"}, {"network", "net1"}, {"target", "host-1"}, {"peer", peer}};
    return Json{{"body", base64Encode(QByteArray::fromStdString(response.dump()))}, {"mac", "bWFj"}};
}

TEST(RelayDeviceDirectory, ABlockedControlIsShutOutAndItsRestoreOffersItTheComputersReSignedGrant)
{
    ManualClock clock;
    NetworkDirectory network(clock);
    const auto lifecycle = [&](const Json &body) { return network.send("api/devices/phone-1/lifecycle", network.computer, body); };

    EXPECT_EQ(lifecycle({{"action", "block"}}).status, 200);
    const Json blocked = network.listed("phone-1");
    EXPECT_EQ(blocked.value("access_state", ""), "blocked");
    EXPECT_EQ(blocked.value("revoked", false), true);
    EXPECT_EQ(blocked.value("lifecycle_generation", 0), 1);
    EXPECT_EQ(network.send("api/me", network.control).status, 401) << "blocking ends the control's sign-in";
    EXPECT_EQ(network.send("api/devices/host-1/lifecycle", network.control, Json{{"action", "block"}}).status, 401);

    // The block brought lifecycle_generation to 1. A request carries the generation its sender
    // last saw, so 0 is out of date and is answered with a conflict.
    EXPECT_EQ(lifecycle({{"action", "unblock"}, {"expected_generation", 0}, {"grant", restoredGrant("phone-1")}}).status, 409)
        << "an unblock from a list older than the block";
    // The generation is right this time, so the 400 comes from phone-2 in the grant not matching
    // the phone-1 of the path. The refusal changes nothing: the next request still succeeds with
    // generation 1.
    EXPECT_EQ(lifecycle({{"action", "unblock"}, {"expected_generation", 1}, {"grant", restoredGrant("phone-2")}}).status, 400)
        << "a grant for another control";
    EXPECT_EQ(lifecycle({{"action", "unblock"}, {"expected_generation", 1}, {"grant", restoredGrant("phone-1")}}).status, 200);
    const Json unblocked = network.listed("phone-1");
    // Normal access shows as the absence of both fields, not as a value of its own, while the
    // generation goes on to 2.
    EXPECT_FALSE(unblocked.contains("access_state"));
    EXPECT_FALSE(unblocked.contains("revoked"));
    EXPECT_EQ(unblocked.value("lifecycle_generation", 0), 2);

    // The control signs in again, on a relay that started again meanwhile.
    Json kept = network.world.state();
    // The block ended the phone's old sign-in, so a token for it is put into the saved state,
    // which maps tokens to device ids.
    kept["tokens"]["token-phone-again-0123456789"] = "phone-1";
    NetworkDirectory again(clock);
    again.world.restore(kept);
    const ProbeReply offered = again.send("api/security/restored-grants", "token-phone-again-0123456789");
    ASSERT_EQ(offered.status, 200);
    // The grant was handed to the first relay, so finding it here shows that the saved state
    // carries it over.
    EXPECT_EQ(directoryReply(offered), Json({{"items", {restoredGrant("phone-1")}}}));
    EXPECT_EQ(directoryReply(again.send("api/security/restored-grants", network.computer)), Json({{"items", Json::array()}}))
        << "each control is offered only its own";
}

TEST(RelayDeviceDirectory, EachLifecycleActionLeavesTheDeviceInItsState)
{
    ManualClock clock;
    const struct
    {
        // The actions run in order on a fresh network; lastStatus answers the last of them, and
        // accessState is what the list shows then. With forget and then unblock, the second gets
        // 409 and the device stays forgotten, whereas restore after forget clears the state.
        std::vector<const char *> actions;
        int lastStatus;
        Json accessState;
    } rows[] = {
        {{"disconnect"}, 200, "signed_out"},
        {{"forget"}, 200, "forgotten"},
        {{"forget", "disconnect"}, 409, "forgotten"},
        {{"block", "forget"}, 409, "blocked"},
        {{"forget", "restore"}, 200, nullptr},
        {{"forget", "unblock"}, 409, "forgotten"},
        {{"re_enroll"}, 400, nullptr},
    };
    for (const auto &row : rows) {
        NetworkDirectory network(clock);
        int status = 0;
        for (const char *action : row.actions) {
            // Read again before each action, so that a 409 in these rows comes from the device's
            // state and not from an outdated generation. A record without the field makes this
            // null.
            const Json generation = network.listed("phone-1").value("lifecycle_generation", Json());
            status = network.send("api/devices/phone-1/lifecycle", network.computer,
                                  Json{{"action", action}, {"expected_generation", generation}})
                         .status;
        }
        SCOPED_TRACE(row.actions.back());
        EXPECT_EQ(status, row.lastStatus);
        // A missing access_state becomes a null Json, which equals the nullptr of the rows.
        EXPECT_EQ(network.listed("phone-1").value("access_state", Json()), row.accessState);
    }

    NetworkDirectory network(clock);
    EXPECT_EQ(network.send("api/devices/host-1/lifecycle", network.control, Json{{"action", "block"}}).status, 403)
        << "an untrusted device manages nothing";
    EXPECT_EQ(network.send("api/devices/host-1/lifecycle", network.computer, Json{{"action", "block"}}).status, 409)
        << "a device does not shut itself out";
    EXPECT_EQ(network.send("api/devices/host-9/lifecycle", network.computer, Json{{"action", "block"}}).status, 404);
}

TEST(RelayDeviceDirectory, ABlockedOrForgottenDeviceCannotSignInAgainButASignedOutOneCan)
{
    ManualClock clock;
    for (const char *action : {"block", "forget", "disconnect"}) {
        SCOPED_TRACE(action);
        NetworkDirectory network(clock);
        network.world.openAccounts([](const QString &) { return QString(); });
        // The account has to exist first; otherwise the sign-in below could be refused for its
        // name or password and say nothing about the device.
        ASSERT_EQ(network.send("api/register", {}, Json{{"username", "anna"}, {"password", "секрет-1"}}).status, 200);
        Json kept = network.world.state();
        // Ties phone-key to phone-1, so that a sign-in with this key is taken as that device. It
        // has to come before the lifecycle action, since restoring this state afterwards would
        // bring back the one from before it.
        kept["key_devices"] = {{"phone-key", "phone-1"}};
        network.world.restore(kept);
        ASSERT_EQ(network.send("api/devices/phone-1/lifecycle", network.computer, Json{{"action", action}}).status, 200);
        const ProbeReply begun = network.send("api/auth/remembered/login/begin", {},
                                              Json{{"username", "anna"}, {"password", "секрет-1"}, {"public_key", "phone-key"},
                                                   {"request_id", "r1"}, {"auth_secret", "s1"}});
        // Signing a device out leaves it free to begin again, hence 200, while block and forget
        // give 403. The string_view compares the text; two char pointers would compare addresses.
        EXPECT_EQ(begun.status, std::string_view(action) == "disconnect" ? 200 : 403);
    }
}

TEST(RelayDeviceDirectory, ADeviceSetsItsOwnSettingsAndATrustedOneNamesTheNetwork)
{
    ManualClock clock;
    NetworkDirectory network(clock);
    const Json settings{{"name", "Рабочий ноутбук"}, {"usage", "personal"}, {"form", "laptop"}, {"platform", "linux"}};
    const ProbeReply saved = network.send("api/devices/host-1/settings", network.computer, settings);
    ASSERT_EQ(saved.status, 200);
    EXPECT_EQ(directoryReply(saved), settings);
    EXPECT_EQ(network.listed("host-1").value("platform", ""), "linux");
    EXPECT_EQ(network.listed("host-1").value("name", ""), "Рабочий ноутбук");
    EXPECT_EQ(network.send("api/devices/host-1/settings", network.control, settings).status, 403) << "another device's settings";
    Json odd = settings;
    // The other fields stay valid, so the 400 and the field named in its text can be put down to
    // form.
    odd["form"] = "toaster";
    const ProbeReply refused = network.send("api/devices/host-1/settings", network.computer, odd);
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body.contains("«form»")) << refused.body.toStdString();

    const Json profile = directoryReply(network.send("api/network/profile", network.control));
    EXPECT_EQ(profile.value("directory_version", 0), 2);
    EXPECT_EQ(profile.value("owner_name", ""), "anna");
    // Until a name is given, the profile leaves the field out; the control may read the profile
    // but not change it.
    EXPECT_FALSE(profile.contains("name"));
    EXPECT_EQ(network.send("api/network/profile", network.control, Json{{"name", "Дом"}}).status, 403);
    // The spaces around the name are dropped and those inside it stay, as the next reading shows.
    EXPECT_EQ(network.send("api/network/profile", network.computer, Json{{"name", "  Дом и работа "}}).status, 200);
    EXPECT_EQ(directoryReply(network.send("api/network/profile", network.control)).value("name", ""), "Дом и работа");
    // An unknown token gets 401, whereas the known but untrusted control got 403 above.
    EXPECT_EQ(network.send("api/network/profile", "no-such-token").status, 401);
}

} // namespace
} // namespace brevanta::test
