#include "tests/support/app/relay_world.h"

#include "tests/support/app/https_probe.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// A relay world as the local stand-in runs it: accounts open, the computer known by its key.
struct World
{
    explicit World(ManualClock &clock)
        : world(relay, clock)
    {
        relay.authority().trustInThisProcess();
        world.openAccounts([](const QString &publicKey) { return publicKey == "computer-key" ? QString("install-1") : QString(); });
    }

    ProbeReply post(const QString &path, const Json &body, const QByteArray &token = {})
    {
        RelayHeaders headers{{"Content-Type", "application/json"}};
        if (!token.isEmpty())
            headers.append({"Authorization", "Bearer " + token});
        return probe(relay.baseUrl().resolved(QUrl(path)), "POST", QByteArray::fromStdString(body.dump()), headers);
    }

    ProbeReply get(const QString &path, const QByteArray &token)
    {
        return probe(relay.baseUrl().resolved(QUrl(path)), "GET", {}, {{"Authorization", "Bearer " + token}});
    }

    // The device a password sign-in with `key` is for; empty when refused.
    std::string signInDevice(const char *password, const char *key)
    {
        const ProbeReply reply = post("api/auth/remembered/login/begin", {{"username", "vera"},
                                                                          {"password", password},
                                                                          {"public_key", key},
                                                                          {"device_name", "Ноутбук"},
                                                                          {"request_id", "r1"}});
        if (reply.status != 200)
            return {};
        return Json::parse(reply.body.toStdString()).at("context").at("device").get<std::string>();
    }

    RelayDouble relay;
    RelayWorld world;
};

Json listedDevice(const ProbeReply &reply, const char *id)
{
    for (const Json &record : Json::parse(reply.body.toStdString())) {
        if (record.at("id") == id)
            return record;
    }
    return Json();
}

TEST(RelayWorld, AStartedAgainRelayKnowsItsAccountsDevicesAndSignInsWithoutKeepingAPassword)
{
    ManualClock clock;
    Json kept;
    QString token;
    {
        World first(clock);
        ASSERT_EQ(first.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
        EXPECT_EQ(first.signInDevice("секрет-1", "computer-key"), "install-1");
        EXPECT_EQ(first.signInDevice("секрет-1", "phone-key"), "device-2");
        token = first.world.signIn("dev9", "Планшет", false);
        kept = first.world.state();
    }
    EXPECT_EQ(kept.dump().find("секрет-1"), std::string::npos) << "only a salted hash of the password is kept";

    World again(clock);
    again.world.restore(Json::parse(kept.dump()));
    EXPECT_EQ(again.signInDevice("секрет-1", "phone-key"), "device-2") << "the same key is the same device";
    EXPECT_EQ(again.signInDevice("секрет-1", "computer-key"), "install-1");
    EXPECT_EQ(again.signInDevice("секрет-2", "phone-key"), "") << "a wrong password is still refused";
    EXPECT_EQ(again.post("api/register", {{"username", "vera"}, {"password", "другой"}}).status, 409);
    const ProbeReply me = again.get("api/me", token.toUtf8());
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(Json::parse(me.body.toStdString()).at("id"), "dev9");
    EXPECT_EQ(again.world.devices().device("device-2").at("name"), "Ноутбук");
}

TEST(RelayWorld, TheDeviceListTellsWhoWasInContactAndWhen)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", false).toUtf8();
    const QByteArray tablet = relay.world.signIn("tablet-1", "Планшет", false).toUtf8();
    relay.world.signIn("host-1", "Компьютер", true);

    const double start = double(clock.wallMs()) / 1000;
    const ProbeReply first = relay.get("api/devices", phone);
    const Json fresh = listedDevice(first, "phone-1");
    EXPECT_EQ(fresh.value("online", false), true) << "the list's own request is a contact";
    EXPECT_EQ(fresh.value("presence_source", ""), "recent_contact");
    EXPECT_DOUBLE_EQ(fresh.value("last_seen", 0.0), start);
    const Json silent = listedDevice(first, "host-1");
    EXPECT_FALSE(silent.contains("online")) << "a device never heard from has no presence to tell";
    EXPECT_FALSE(silent.contains("last_seen"));

    clock.advance(10min);
    const Json stale = listedDevice(relay.get("api/devices", tablet), "phone-1");
    EXPECT_FALSE(stale.contains("online")) << "ten minutes without a request is no longer recent";
    EXPECT_DOUBLE_EQ(stale.value("last_seen", 0.0), start);
}

TEST(RelayWorld, AnOpenBridgeOrARunningLeaseIsALiveConnectionAndAClosedBridgeOrALapsedLeaseIsNot)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray watcher = relay.world.signIn("tablet-1", "Планшет", false).toUtf8();
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", false).toUtf8();
    const QString computer = relay.world.signIn("host-1", "Компьютер", true);
    const auto listed = [&](const char *id) { return listedDevice(relay.get("api/devices", watcher), id); };

    QWebSocket bridge;
    bridge.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    QSignalSpy answered(&bridge, &QWebSocket::textMessageReceived);
    QObject::connect(&bridge, &QWebSocket::connected, &bridge,
                     [&bridge, &computer] { bridge.sendTextMessage(QString::fromStdString(plainJson(Json{{"token", computer}}))); });
    bridge.open(relay.relay.bridgeUrl());
    ASSERT_TRUE(waitUntil([&] { return !answered.isEmpty(); })) << "the relay did not answer the bridge's token";

    // An hour without a single request: the open bridge alone keeps the computer online.
    clock.advance(1h);
    const Json bridged = listed("host-1");
    EXPECT_EQ(bridged.value("online", false), true) << bridged.dump();
    EXPECT_FALSE(bridged.contains("presence_source")) << bridged.dump();
    EXPECT_EQ(relay.get("api/hosts/host-1/view", phone).status, 200);

    bridge.close();
    ASSERT_TRUE(waitUntil([&] { return !relay.relay.bridges().first()->isOpen(); }));
    const Json closed = listed("host-1");
    EXPECT_FALSE(closed.contains("online")) << closed.dump();
    EXPECT_EQ(relay.get("api/hosts/host-1/view", phone).status, 404) << "a closed bridge still showed the computer";
    EXPECT_EQ(Json::parse(relay.get("api/resource-capabilities/host-1", phone).body.toStdString()).value("online", true), false);

    // A lease pulse holds for the 30 s of its lease; then it is only a recent contact.
    ASSERT_EQ(relay.post("api/auto-host/pulse", {{"instance_id", "instance-1"}, {"platform", "linux"}}, phone).status, 200);
    clock.advance(29s);
    const Json leased = listed("phone-1");
    EXPECT_EQ(leased.value("online", false), true) << leased.dump();
    EXPECT_FALSE(leased.contains("presence_source")) << leased.dump();
    clock.advance(2s);
    const Json lapsed = listed("phone-1");
    EXPECT_EQ(lapsed.value("presence_source", ""), "recent_contact") << lapsed.dump();
}

TEST(RelayWorld, AnUntrustedDeviceIsPointedToATrustedOneOfItsAccountForRecovery)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", false).toUtf8();
    for (const bool computerSignedIn : {false, true}) {
        SCOPED_TRACE(computerSignedIn);
        if (computerSignedIn)
            relay.world.signIn("host-1", "Компьютер", true);
        const ProbeReply status = relay.get("api/auth/owner-recovery/status", phone);
        ASSERT_EQ(status.status, 200);
        EXPECT_EQ(Json::parse(status.body.toStdString()),
                  Json({{"device", "phone-1"},
                        {"network", "net1"},
                        {"scope", "self-directory-membership"},
                        {"inherits_native_grants", false},
                        {"eligible", false},
                        {"reason", computerSignedIn ? "use_existing_trusted_device" : "not_offered"}}));
    }
    EXPECT_EQ(relay.get("api/auth/owner-recovery/status", "no-such-token").status, 401);
}

TEST(RelayWorld, ARememberedSignInIsRenewedWithItsRefreshSecretAndItsKeyAlone)
{
    // What a relay started again knows of a device signed in an hour ago, whose access ran out.
    ManualClock clock;
    World relay(clock);
    relay.world.restore({{"key_devices", {{"phone-key", "device-2"}}}, {"tokens", {{"remembered-device-2-abc", "device-2"}}}});
    const auto begin = [&](const char *secret, const char *key) {
        return relay.post("api/auth/remembered/refresh/begin",
                          {{"auth_secret", secret}, {"public_key", key}, {"device_id", "device-2"}, {"request_id", "r3"}});
    };
    const ProbeReply renewed = begin("refresh-remembered-device-2-abc", "phone-key");
    ASSERT_EQ(renewed.status, 200);
    EXPECT_EQ(Json::parse(renewed.body.toStdString()).at("context").at("device"), "device-2");
    EXPECT_EQ(begin("refresh-remembered-device-2-abc", "other-key").status, 401) << "another key";
    EXPECT_EQ(begin("refresh-unknown", "phone-key").status, 401) << "a secret never given";
    EXPECT_EQ(begin("remembered-device-2-abc", "phone-key").status, 401) << "the access token is no refresh secret";
}

TEST(RelayWorld, ItsRefusalsAreInThePersonsLanguage)
{
    // The screens show a refusal's detail alone, so none may read in English.
    ManualClock clock;
    World relay(clock);
    ASSERT_EQ(relay.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", false).toUtf8();
    const struct
    {
        const char *name;
        ProbeReply reply;
        int status;
    } rows[] = {
        {"a wrong password", relay.post("api/auth/remembered/login/begin",
                                        {{"username", "vera"}, {"password", "не тот"}, {"public_key", "k"}, {"request_id", "r2"}}),
         401},
        {"a name already taken", relay.post("api/register", {{"username", "vera"}, {"password", "другой"}}), 409},
        {"a request of nobody signed in", relay.get("api/jobs", "no-such-token"), 401},
        {"the view of a computer that is not connected", relay.get("api/hosts/host-1/view", phone), 404},
        {"a conversation that does not exist", relay.get("api/conversations/c-none", phone), 404},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.reply.status, row.status);
        const QString detail = QString::fromStdString(Json::parse(row.reply.body.toStdString()).at("detail").get<std::string>());
        EXPECT_FALSE(detail.isEmpty());
        EXPECT_FALSE(detail.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << detail.toStdString();
    }
}

} // namespace
} // namespace brevanta::test
