/*
 * Checks when a device's power trust takes the network owner's signed membership and when it
 * leaves everything as it was. The tests alter what the trust relies on, such as the grants in the
 * vault, the stored record, the relay's answers or the state of the link, then call refresh and
 * look at the failure text, the relay's requests, the stored record or ready(). An empty failure
 * text means success. The owner dev1, the computer dev2 and the paired control ctl1 share one
 * relay and one manual clock.
 */
#include "tests/app/trust/network_power_trust_fixture.h"

#include <functional>

namespace brevanta::test {
namespace {

using GrantEdit = std::function<void(Json &)>;

const QString noOwnerGrant = QStringLiteral("Нужно подтвердить владельца сети один раз при подключении устройства");

// `grant` with its body changed by `edit` and signed again with `seed`.
Json grantResigned(Json grant, const GrantEdit &edit, const QByteArray &seed)
{
    // The order matters: the body is decoded, edited and written out again, and those same bytes
    // are both stored and signed. The signature covers the JSON bytes, not their base64 form. The
    // grant is passed by value, so the caller's stays unchanged.
    const QByteArray decoded = base64Decode(grant.at("body").get<QString>());
    Json body = parseJson(decoded, std::size_t(decoded.size()));
    edit(body);
    const QByteArray bytes = QByteArray::fromStdString(goJson(body));
    grant["body"] = base64Encode(bytes);
    grant["signature"] = base64Encode(ed25519Sign(seed, bytes));
    return grant;
}

TEST_F(ControlPowerTrustTest, OnlyExactlyOneValidOwnerGrantGivesTheControlItsRoot)
{
    // Makes the owner publish its membership first, so that the accepted cases have something to
    // fetch.
    runTask(owner.trust.refresh());
    const Json paired = runTask(control.link.deviceVault().state());
    ASSERT_EQ(paired.at("peer_grants").size(), 1u);
    // The key begins with the network and a bar, "net1|", which is why a case below cuts off 5
    // characters to file the same entry under net2.
    const std::string key = paired.at("peer_grants").begin().key();
    const Json entry = paired.at("peer_grants").begin().value();
    const std::int64_t current = now();
    // The paired grant with its body changed, still signed by the owner.
    const auto grantWith = [&](GrantEdit edit) {
        // Captures by copy because the returned function outlives this call and its edit
        // parameter. Signing with the owner's seed keeps the signature valid, so a refusal comes
        // from the changed field.
        return [=, seed = owner.ownerSeed()](Json &grants) { grants[key]["grant"] = grantResigned(entry.at("grant"), edit, seed); };
    };
    const struct
    {
        const char *name;
        GrantEdit grants;
        bool taken;
    } cases[] = {
        {"no grant", [](Json &grants) { grants = Json::object(); }, false},
        {"filed under another network", [&](Json &grants) { grants = Json{{"net2|" + key.substr(5), entry}}; }, false},
        {"owner key not text", [&](Json &grants) { grants[key]["owner_key"] = 7; }, false},
        {"signed by another key", [&](Json &grants) { grants[key]["owner_key"] = controlKey; }, false},
        {"an entry without its grant", [&](Json &grants) { grants[key].erase("grant"); }, false},
        {"a grant that is no object", [&](Json &grants) { grants[key]["grant"] = "grant"; }, false},
        {"expired", grantWith([=](Json &body) { body["expires"] = current - 1; }), false},
        {"not yet valid", grantWith([=](Json &body) { body["not_before"] = current + 60; }), false},
        {"another subject", grantWith([](Json &body) { body["subject"] = "ctl9"; }), false},
        {"another subject key", grantWith([this](Json &body) { body["subject_key"] = controlKey; }), false},
        {"another network", grantWith([](Json &body) { body["network"] = "net2"; }), false},
        {"not a grant", grantWith([](Json &body) { body["kind"] = "pair"; }), false},
        {"version 2", grantWith([](Json &body) { body["version"] = 2; }), false},
        {"two owners",
         [&, seed = second.ownerSeed(), otherKey = second.ownerKey()](Json &grants) {
             // A second entry that is consistent in itself, with the other owner's key and a
             // signature by that owner's seed. The refusal is thus due to two different owners;
             // the same owner filed twice is accepted further down.
             Json other = entry;
             other["owner_key"] = otherKey;
             other["grant"] = grantResigned(entry.at("grant"), [](Json &) {}, seed);
             grants["net1|other"] = other;
         },
         false},
        // Last: these are taken.
        {"the same owner twice", [&](Json &grants) { grants["net1|again"] = entry; }, true},
        {"the paired grant", [](Json &) {}, true},
    };
    const QString path = "/api/power-membership/" + rootId();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the paired state, so edits do not add up.
        Json state = paired;
        c.grants(state["peer_grants"]);
        runTask(control.link.deviceVault().save(state));
        // The relay's list grows over the cases, so the count before the calls is subtracted. An
        // accepted grant leads to 2 fetches over the two calls below, a refused one to none.
        const qsizetype fetched = relay.requestsTo(path, "GET").size();
        EXPECT_EQ(failed(control.trust.refresh(true)), c.taken ? QString() : noOwnerGrant);
        EXPECT_EQ(failed(control.trust.peerKey(QStringLiteral("dev1"))), c.taken ? QString() : noOwnerGrant);
        EXPECT_EQ(relay.requestsTo(path, "GET").size() - fetched, c.taken ? 2 : 0);
        EXPECT_EQ(control.trust.ready(), c.taken);
    }
}

TEST_F(NetworkPowerTrustTest, TheOwnersSyncEndsQuietlyWhenItsOwnPacketCannotBeTakenOrPublished)
{
    const QString path = "/api/power-membership/" + rootId();
    // Publishing refused: the packet is taken and nothing is fetched in its place.
    relay.route("POST", "/api/power-membership/*", [](const RelayRequest &) {
        return RelayReply::json(Json{{"detail", "Сервер недоступен"}}, 503);
    });
    EXPECT_EQ(failed(owner.trust.refresh()), QString());
    EXPECT_EQ(relay.requestsTo(path, "POST").size(), 1);
    EXPECT_TRUE(relay.requestsTo(path, "GET").isEmpty());
    // The record was stored although publishing failed, so taking the packet does not depend on
    // the relay.
    const Json taken = owner.storedRecord();
    EXPECT_EQ(taken.value("root", Json()), owner.ownerKey().toStdString());
    EXPECT_TRUE(owner.trust.ready());

    // Taking refused (a record under another root): nothing is published, fetched or stored.
    Json state = runTask(owner.link.deviceVault().state());
    state["power_membership_net1"]["root"] = second.ownerKey();
    runTask(owner.link.deviceVault().save(state));
    EXPECT_EQ(failed(owner.trust.refresh(true)), QString());
    // Still the one request from the first half: the forced refresh added none.
    EXPECT_EQ(relay.requestsTo(path, "POST").size(), 1);
    EXPECT_TRUE(relay.requestsTo(path, "GET").isEmpty());
    EXPECT_EQ(owner.storedRecord(), state["power_membership_net1"]);
}

TEST_F(NetworkPowerTrustTest, AScopeThatMovesWhileTheRelayAnswersStopsTheSync)
{
    const QString changed = NetworkPowerTrust::scopeChanged;
    memberships.publish(rootId(), packet(members(), 3));
    const struct
    {
        const char *name;
        Computer &computer;
        std::string device;
        QString method;
        // Each case names just the field that moves.
        NetworkLink::TestState moved;
        int status;
    } cases[] = {
        {"fetch: another network", second, "dev2", "GET", {.networkId = QStringLiteral("net2")}, 200},
        {"fetch: another device", second, "dev2", "GET", {.deviceId = QStringLiteral("dev7")}, 200},
        {"fetch: signed out", second, "dev2", "GET", {.signedIn = false}, 200},
        {"fetch: no longer trusted", second, "dev2", "GET", {.trusted = false}, 200},
        // A publish that fails quietly still fails when the scope moved meanwhile.
        {"publish: another network", owner, "dev1", "POST", {.networkId = QStringLiteral("net2")}, 503},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NetworkLink &link = c.computer.link;
        const Json before = c.computer.storedRecord();
        // The state changes inside the relay's handler, after the request has gone out and before
        // its answer is handled. The fetch cases return a validly signed packet, so only the moved
        // scope stands in the way of taking it.
        relay.route(c.method, "/api/power-membership/*", [&link, moved = c.moved, status = c.status,
                                                          answer = packet(members(), 3)](const RelayRequest &) {
            link.setStateForTest(moved);
            return RelayReply::json(status < 300 ? answer : Json{{"detail", "Сервер недоступен"}}, status);
        });
        EXPECT_EQ(failed(c.computer.trust.refresh(true)), changed);
        EXPECT_FALSE(c.computer.trust.ready());
        // Sets all four fields again, since second serves several cases and each moves a different
        // one.
        link.setStateForTest({.deviceId = QString::fromStdString(c.device),
                              .networkId = QStringLiteral("net1"),
                              .signedIn = true,
                              .trusted = true});
        // Left out for the publish case, because the owner takes its own packet before publishing
        // and its record may have changed by then.
        if (c.method == "GET") {
            EXPECT_EQ(c.computer.storedRecord(), before) << "nothing taken in the moved scope";
        }
    }
}

TEST_F(NetworkPowerTrustTest, ATrustDeletedWhileItsBrokerAnswersEndsItsSyncAsAScopeChange)
{
    memberships.publish(rootId(), packet(members(), 1));
    // Created on the heap so that the test can delete it while its refresh is still suspended.
    auto *trust = new NetworkPowerTrust(second.link, [this]() -> DeviceVault & { return second.link.deviceVault(); }, nullptr);
    QCoro::Task<> refreshing = trust->refresh(true);
    delete trust;

    // The task outlives the object it was started on, and on resuming it must end with this
    // message. A membership was published above, so an empty record shows that it was not taken.
    EXPECT_EQ(failed(std::move(refreshing)), NetworkPowerTrust::scopeChanged);
    EXPECT_TRUE(second.storedRecord().is_null()) << "nothing taken for a trust that is gone";
}

} // namespace
} // namespace brevanta::test
