/*
 * Drives a relay test double over real HTTP requests and WebSocket connections and checks what it
 * answers, keeps, lets go and refuses. Each test builds its own manual clock and a `World`, which
 * joins the relay to the account, device and task state behind it. Requests go out through the
 * `post` and `get` helpers or a raw probe, while a `ComputerBridge` plays a computer's socket.
 * Devices get a token either straight from `world.signIn` or through the begin and finish requests
 * with an Ed25519 proof. State is read with `state()`, sometimes edited, and put back with
 * `restore()`, both to imitate a restart and to set up cases that requests alone would not reach.
 * Answers to socket frames arrive asynchronously, so the tests wait for a visible effect before
 * they check one.
 */
#include "local_relay/relay_world.h"
#include "tests/support/app/local_relay_names.h"

#include "tests/support/app/https_probe.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/network/identity_result.h"

#include "tests/support/app/wait_until.h"

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// The public key of the device key of `seed`.
std::string publicKeyOf(char seed)
{
    // An Ed25519 seed is 32 bytes, so one letter repeated 32 times is a complete private key. The
    // same letter gives the same public key in every run, which lets the tests name a device by a
    // letter and lets the account callback below recognise 'c' by comparing the base64 text.
    return base64Encode(ed25519PublicKey(QByteArray(32, seed))).toStdString();
}

// The signed proof of a remembered sign-in's begin, by the key of `seed`.
Json rememberedProof(const QByteArray &seed)
{
    // The signed text is fixed and takes nothing from the begin's reply, so the helpers can build
    // a proof without parsing that reply. What ties the proof to a device is the key: the seed
    // here has to be the one whose public key the begin carried.
    const QByteArray body = "remembered";
    return Json{{"body", base64Encode(body)}, {"signature", base64Encode(ed25519Sign(seed, body))}};
}

// A relay world as the local stand-in runs it: accounts open, the computer known by its key, that of seed 'c'.
struct World
{
    // `relay` is declared before `world`, so it exists when `world` is built on it and is
    // destroyed after it. The clock belongs to the caller and has to outlive this object, because
    // the tests advance it later and expect the world to see the new time.
    explicit World(ManualClock &clock)
        : world(relay, clock)
    {
        relay.authority().trustInThisProcess();
        // Only the key of seed 'c' maps to a named installation, "install-1"; other keys give an
        // empty string, and their devices get numbered ids instead. In the tests below 'p' becomes
        // "device-2" when it signs in after 'c', and "device-1" when it is the first to sign in.
        world.openAccounts([](const QString &publicKey) {
            return publicKey.toStdString() == publicKeyOf('c') ? QString("install-1") : QString();
        });
    }

    ProbeReply post(const QString &path, const Json &body, const QByteArray &token = {})
    {
        // Without a token no Authorization header is sent at all, which is how registration and
        // sign-in look before anyone has a login.
        RelayHeaders headers{{"Content-Type", "application/json"}};
        if (!token.isEmpty())
            headers.append({"Authorization", "Bearer " + token});
        // The path has no leading slash and is resolved against the base URL. The body is built
        // from a `Json`, so this helper can send nothing but well-formed JSON; the test of
        // malformed input has a sender of its own for raw bytes.
        return probe(relay.baseUrl().resolved(QUrl(path)), "POST", QByteArray::fromStdString(body.dump()), headers);
    }

    ProbeReply get(const QString &path, const QByteArray &token)
    {
        return probe(relay.baseUrl().resolved(QUrl(path)), "GET", {}, {{"Authorization", "Bearer " + token}});
    }

    // The device a password sign-in of vera with the key of `seed` signed in, begun and
    // finished; empty when refused.
    std::string signInDevice(const char *password, char seed)
    {
        // The request id is "r1" on every call. That works because the helper finishes a begin
        // before it returns, or gives up when the begin itself is refused, so two calls in one
        // world do not need separate ids.
        const ProbeReply begun = post("api/auth/remembered/login/begin", {{"username", "vera"},
                                                                          {"password", password},
                                                                          {"public_key", publicKeyOf(seed)},
                                                                          {"device_name", "Ноутбук"},
                                                                          {"request_id", "r1"}});
        if (begun.status != 200)
            return {};
        // The device id stands in the finish's reply outside the encrypted result, so this helper
        // can read it without the result key. A test that needs the token has to use `remembered`
        // or decrypt the result itself.
        const ProbeReply finished = post("api/auth/remembered/finish", {{"request_id", "r1"},
                                                                        {"proof", rememberedProof(QByteArray(32, seed))},
                                                                        {"result_key", base64UrlEncode(QByteArray(32, 'k')).toStdString()}});
        if (finished.status != 200)
            return {};
        return Json::parse(finished.body.toStdString()).at("device_id").get<std::string>();
    }

    // The login a remembered sign-in of `purpose` ("login", "refresh") begun with `body` and
    // proven by the key of `seed` gives, or the status of the step that refused it.
    Json remembered(const char *purpose, Json body, char seed)
    {
        // The key is filled in here from `seed`, replacing one the caller may have put in, so that
        // the begin's key and the finish's proof cannot disagree. The caller has to supply
        // `request_id`: `at` throws without it.
        body["public_key"] = publicKeyOf(seed);
        const std::string request = body.at("request_id").get<std::string>();
        const ProbeReply begun = post(QString("api/auth/remembered/%1/begin").arg(purpose), body);
        // A refusal comes back as a JSON number and a login as an object. Callers therefore check
        // `is_object()` before reading members, or compare straight with a status such as 503.
        if (begun.status != 200)
            return begun.status;
        const QByteArray resultKey(32, 'k');
        const ProbeReply finished = post("api/auth/remembered/finish", {{"request_id", request},
                                                                        {"proof", rememberedProof(QByteArray(32, seed))},
                                                                        {"result_key", base64UrlEncode(resultKey).toStdString()}});
        if (finished.status != 200)
            return finished.status;
        const Json reply = Json::parse(finished.body.toStdString());
        // Decryption needs the result key sent with the finish and also the context "request
        // id|proof hash", for example "login-0|" followed by the hash from the reply. With a
        // different request id or hash the context would not be the one the result was encrypted
        // under.
        return Json(decryptIdentityResult(QString::fromStdString(reply.at("encrypted_result").get<std::string>()),
                                          base64UrlEncode(resultKey),
                                          QString::fromStdString(request + "|" + reply.at("proof_hash").get<std::string>())));
    }

    // The order of these two members matters: `world` is constructed with a reference to `relay`,
    // so `relay` has to come first.
    RelayDouble relay;
    RelayWorld world;
};

// Finds one device in the reply of the device list by its id and returns a copy of its record. An
// id that is not listed gives a null `Json`, on which `contains` is false while `value` throws, so
// the absence of a field reads the same as the absence of the device.
Json listedDevice(const ProbeReply &reply, const char *id)
{
    for (const Json &record : Json::parse(reply.body.toStdString())) {
        if (record.at("id") == id)
            return record;
    }
    return Json();
}

// The first world lives in its own block and is gone before the second one starts, so what the
// second knows can come only from `kept`. The token of "dev9" is carried out of the block as well,
// to show that a login handed out before the restart still works after it.
TEST(RelayWorld, AStartedAgainRelayKnowsItsAccountsDevicesAndSignInsWithoutKeepingAPassword)
{
    ManualClock clock;
    Json kept;
    QString token;
    {
        World first(clock);
        ASSERT_EQ(first.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
        EXPECT_EQ(first.signInDevice("секрет-1", 'c'), "install-1");
        EXPECT_EQ(first.signInDevice("секрет-1", 'p'), "device-2");
        token = first.world.signIn("dev9", "Планшет", false);
        kept = first.world.state();
    }
    // `dump()` leaves Cyrillic letters unescaped by default, so a search for the password's own
    // bytes would find it if it stood anywhere in the state.
    EXPECT_EQ(kept.dump().find("секрет-1"), std::string::npos) << "only a salted hash of the password is kept";

    World again(clock);
    // The state goes through text and back before it is restored, so a value that does not survive
    // being written and parsed would show up here and not only at a real restart.
    again.world.restore(Json::parse(kept.dump()));
    EXPECT_EQ(again.signInDevice("секрет-1", 'p'), "device-2") << "the same key is the same device";
    EXPECT_EQ(again.signInDevice("секрет-1", 'c'), "install-1");
    EXPECT_EQ(again.signInDevice("секрет-2", 'p'), "") << "a wrong password is still refused";
    // The name is still taken after the restore: the account itself came back, not just its
    // devices and tokens.
    EXPECT_EQ(again.post("api/register", {{"username", "vera"}, {"password", "другой"}}).status, 409);
    const ProbeReply me = again.get("api/me", token.toUtf8());
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(Json::parse(me.body.toStdString()).at("id"), "dev9");
    EXPECT_EQ(again.world.devices().device("device-2").at("name"), "Ноутбук");
}

// Presence comes from a device's own requests. `phone-1` asks for the list and so is seen, while
// `host-1` has been signed in by the test directly and has made no request, so its record says
// nothing about being online.
TEST(RelayWorld, TheDeviceListTellsWhoWasInContactAndWhen)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", false).toUtf8();
    const QByteArray tablet = relay.world.signIn("tablet-1", "Планшет", false).toUtf8();
    relay.world.signIn("host-1", "Компьютер", true);

    // The expected time is in seconds while the clock counts milliseconds. The clock moves only
    // when the test advances it, so the time of the request below is exactly this value and can be
    // compared as equal.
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
    // The tablet asks this time. A request by the phone would itself be a contact and would set
    // its `last_seen` to now, hiding the ten silent minutes that the test wants to see.
    const Json stale = listedDevice(relay.get("api/devices", tablet), "phone-1");
    EXPECT_FALSE(stale.contains("online")) << "ten minutes without a request is no longer recent";
    EXPECT_DOUBLE_EQ(stale.value("last_seen", 0.0), start);
}

// Tells three kinds of presence apart: a live connection is `online` without a `presence_source`,
// a recent request is marked "recent_contact", and a device with neither has no `online` member.
// The watcher asks for the lists so that the devices being looked at are not refreshed by the
// question.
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
    // The spy and the handler below are attached before `open`, so neither the connected signal
    // nor the first answer can be missed. The token has to be the first message, which is why it
    // is sent from the connected handler.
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
    // The wait is on the relay's end of the bridge and not on the client's socket. The device list
    // is made from what the relay knows, and the client can see its own end closing before the
    // relay has noticed.
    ASSERT_TRUE(waitUntil([&] { return !relay.relay.bridges().first()->isOpen(); }));
    const Json closed = listed("host-1");
    EXPECT_FALSE(closed.contains("online")) << closed.dump();
    EXPECT_EQ(relay.get("api/hosts/host-1/view", phone).status, 404) << "a closed bridge still showed the computer";
    // The default is `true`, the opposite of what is expected, so a reply without `online` fails
    // instead of passing by accident.
    EXPECT_EQ(Json::parse(relay.get("api/resource-capabilities/host-1", phone).body.toStdString()).value("online", true), false);

    // A lease pulse holds for the 30 s of its lease; then it is only a recent contact.
    ASSERT_EQ(relay.post("api/auto-host/pulse", {{"instance_id", "instance-1"}, {"platform", "linux"}}, phone).status, 200);
    // The pulse was the phone's last request. 29 s after it the 30 s lease still runs; 2 s more
    // make 31 s, so the lease has lapsed, but the pulse itself is then only 31 s old and still
    // counts as a recent contact.
    clock.advance(29s);
    const Json leased = listed("phone-1");
    EXPECT_EQ(leased.value("online", false), true) << leased.dump();
    EXPECT_FALSE(leased.contains("presence_source")) << leased.dump();
    clock.advance(2s);
    const Json lapsed = listed("phone-1");
    EXPECT_EQ(lapsed.value("presence_source", ""), "recent_contact") << lapsed.dump();
}

// The reason changes with what else the account has: with no trusted device the answer is
// "not_offered", and once a trusted computer has signed in the phone is told to use it.
TEST(RelayWorld, AnUntrustedDeviceIsPointedToATrustedOneOfItsAccountForRecovery)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", false).toUtf8();
    // The order `false`, `true` matters. Both passes share one world and the computer's sign-in is
    // not undone, so the case without it has to come first.
    for (const bool computerSignedIn : {false, true}) {
        SCOPED_TRACE(computerSignedIn);
        if (computerSignedIn)
            relay.world.signIn("host-1", "Компьютер", true);
        const ProbeReply status = relay.get("api/auth/owner-recovery/status", phone);
        ASSERT_EQ(status.status, 200);
        // The whole reply is compared, so an added, missing or renamed member fails the test, not
        // just a wrong reason.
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

// A refresh has to present two things that belong to the same device: the refresh secret and the
// key. Each refused case below changes one of them and leaves the rest of the request as it was in
// the accepted one.
TEST(RelayWorld, ARememberedSignInIsRenewedWithItsRefreshSecretAndItsKeyAlone)
{
    // What a relay started again knows of a device signed in an hour ago, whose access ran out.
    ManualClock clock;
    World relay(clock);
    // Only the two members the case needs are restored. The key is written here straight against
    // its device, while `state()` groups keys by account, as the test of 64 devices reads them;
    // `restore` takes this flat form too. The refresh secret of a token is "refresh-" followed by
    // the token.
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
    // The requests are made while this table is being built, one after another from the top, since
    // a braced list is evaluated in order. The loop below only looks at the replies, so a row may
    // rely on what an earlier one did.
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
        {"a sign-in through the browser, which it does not offer",
         relay.post("api/auth/flows", {{"method", "google"}, {"purpose", "login"}}), 422},
        {"owner recovery, which it does not offer", relay.post("api/auth/owner-recovery/begin", {{"request_id", "x"}}, phone), 409},
        {"a desktop update, of which none is published", relay.get("api/desktop-updates/linux/desktop/latest.json", phone), 404},
        {"usage statistics, which it does not keep", relay.get("api/usage/report?start=2026-01-01T00:00:00.000Z", phone), 403},
        {"a pairing asked without its packet", relay.post("api/security/pairings/p-1", {{"target", "phone-1"}}, phone), 400},
        {"a pairing answered without its packet", relay.post("api/security/pairings/p-1/response", Json::object(), phone), 404},
        {"the result of a pairing never asked", relay.get("api/security/pairings/p-1/result", phone), 404},
        {"a power membership never published", relay.get("api/power-membership/root-1", phone), 404},
        {"a wake permission never given", relay.get("api/wake-permission/host-1", phone), 404},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.reply.status, row.status);
        // The member is read with `at`, so a refusal without a `detail` stops the test with an
        // exception and is not taken for an empty text.
        const QString detail = QString::fromStdString(Json::parse(row.reply.body.toStdString()).at("detail").get<std::string>());
        // The check after this one first cuts out everything between « and », then looks for a
        // Latin letter in what is left. A detail that quotes «request_id» inside a Russian
        // sentence passes, and the same name without the quotes fails.
        EXPECT_FALSE(detail.isEmpty());
        // A field's own name is quoted as it is sent.
        EXPECT_FALSE(QString(detail).remove(QRegularExpression(QStringLiteral("«[^»]*»"))).contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
            << detail.toStdString();
    }
}

// Archives one conversation in two overlapping passes, then reads it back by pages in both
// directions from another device of the account and, at the end, from a device of a different one.
TEST(RelayWorld, AComputersArchivedConversationIsPagedForItsAccountOnly)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray computer = relay.world.signIn("host-1", "Компьютер", true).toUtf8();
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", true).toUtf8();
    const auto said = [](const char *item, const char *role, const char *text) {
        return Json{{"item_id", item}, {"role", role}, {"text", text}};
    };
    const Json base{{"project_id", "p1"}, {"thread_id", "th1"}, {"title", "Разговор"}, {"model", ""}, {"effort", ""}};
    Json first = base;
    // These two messages become sequences 1 and 2 of the conversation, the numbers that the
    // `before` and `after` cursors below count in.
    first["messages"] = {said("i1", "user", "привет"), said("i2", "assistant", "здравствуйте")};
    const ProbeReply archived = relay.post("api/conversations/archive", first, computer);
    ASSERT_EQ(archived.status, 200);
    const std::string id = Json::parse(archived.body.toStdString()).at("id").get<std::string>();
    Json again = base;
    // "i2" is sent again together with the new "i3". Messages are told apart by `item_id`, so the
    // conversation ends up with 3 messages and not 4.
    again["messages"] = {said("i2", "assistant", "здравствуйте"), said("i3", "user", "как дела?")};
    ASSERT_EQ(relay.post("api/conversations/archive", again, computer).status, 200) << "a later pass sends all of it again";
    Json odd = base;
    // "system" is neither of the two roles used above. The refused pass leaves the conversation as
    // it was, which the total of 3 below confirms.
    odd["messages"] = {said("i4", "system", "нет")};
    EXPECT_EQ(relay.post("api/conversations/archive", odd, computer).status, 400);

    const Json view = Json::parse(relay.get(QString::fromStdString("api/conversations/" + id), phone).body.toStdString());
    EXPECT_EQ(view.at("history_paging"), "before-v1");
    EXPECT_EQ(view.at("archive_total"), 3);
    EXPECT_EQ(view.at("history_total"), 3);
    const auto page = [&](const char *query) {
        return Json::parse(relay.get(QString::fromStdString("api/conversations/" + id + "/messages?" + query), phone).body.toStdString());
    };
    // `before=0` starts from the newest end. Of sequences 1, 2 and 3 a limit of 2 takes 2 and 3,
    // still in rising order, so `next_before` is 2, the lowest one given, and sequence 1 is what
    // `has_more` announces.
    const Json newest = page("before=0&limit=2");
    EXPECT_EQ(newest.at("items").size(), 2u);
    EXPECT_EQ(newest.at("items")[0].at("sequence"), 2);
    EXPECT_EQ(newest.at("items")[1].at("text"), "как дела?");
    EXPECT_EQ(newest.at("next_before"), 2);
    EXPECT_EQ(newest.at("has_more"), true);
    EXPECT_EQ(newest.at("direction"), "backward");
    // Continues with the `next_before` of the page above. The bound is exclusive: before 2 there
    // is only sequence 1, so nothing is left after it.
    const Json oldest = page("before=2&limit=40");
    EXPECT_EQ(oldest.at("items").size(), 1u);
    EXPECT_EQ(oldest.at("has_more"), false);
    // Forward paging excludes its bound too: after 1 come 2 and 3, and `next_after` is the last
    // one given.
    const Json later = page("after=1&limit=40");
    EXPECT_EQ(later.at("items").size(), 2u);
    EXPECT_EQ(later.at("next_after"), 3);
    EXPECT_EQ(later.at("has_more"), false);

    // A device of another account is added by editing the state, which saves registering and
    // signing in vera. Her token is valid, yet the answer is 404, the same as for a conversation
    // that does not exist, so she cannot learn that it does.
    Json kept = relay.world.state();
    kept["tokens"]["token-of-vera"] = "tablet-9";
    kept["device_accounts"] = {{"tablet-9", "vera"}};
    relay.world.restore(kept);
    EXPECT_EQ(relay.get(QString::fromStdString("api/conversations/" + id + "/messages?before=0"), "token-of-vera").status, 404);
}

// The view's archive total is what its pages count, and its history total what they count with
// an unfinished turn's messages, so that a reader asks for no page that never comes.
TEST(RelayWorld, AHistoryViewsTotalsAreWhatItsPagesCount)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray computer = relay.world.signIn("host-1", "Компьютер", true).toUtf8();
    // An upload goes through fixed steps: the catalogue names the chat, its listing gives the
    // conversation id, `load` asks for the history, `begin` gives an upload id, batches carry the
    // messages and `finish` closes it. The later steps use values from the earlier replies, so
    // they cannot be reordered.
    ASSERT_EQ(relay.post("api/vscode-history/catalog", {{"items", {{{"thread_id", "vs-1"}, {"native_revision", "1"}}}}}, computer).status, 200);
    const Json listed = Json::parse(relay.get("api/vscode-history/catalog?host_id=host-1", computer).body.toStdString());
    const std::string chat = listed.at("items")[0].at("conversation_id").get<std::string>();
    const QString root = QString::fromStdString("api/vscode-history/" + chat);
    ASSERT_EQ(relay.post(root + "/load", Json::object(), computer).status, 200);
    const ProbeReply begun = relay.post(root + "/begin", {{"generation", 1}}, computer);
    ASSERT_EQ(begun.status, 200);
    // Kept as `Json` and passed back untouched, so the test does not depend on whether the upload
    // id is a number or a string.
    const Json upload = Json::parse(begun.body.toStdString()).at("upload_id");
    const auto said = [](const char *item, const char *role) { return Json{{"item_id", item}, {"role", role}, {"text", "т"}}; };
    // Two messages go in as settled and one as pending. The pending batch starts at offset 0
    // again, so the two kinds are counted apart, while the `expected` of the finish is their sum,
    // 2 + 1 = 3.
    ASSERT_EQ(relay.post(root + "/batch", {{"upload_id", upload}, {"offset", 0}, {"messages", {said("i1", "user"), said("i2", "assistant")}}}, computer).status, 200);
    ASSERT_EQ(relay.post(root + "/batch", {{"upload_id", upload}, {"offset", 0}, {"pending", true}, {"messages", {said("i3", "user")}}}, computer).status, 200);
    ASSERT_EQ(relay.post(root + "/finish", {{"upload_id", upload}, {"expected", 3}}, computer).status, 200);

    const Json view = Json::parse(relay.get(QString::fromStdString("api/conversations/" + chat), computer).body.toStdString());
    const auto pageTotal = [&](const char *query) {
        const ProbeReply page = relay.get(QString::fromStdString("api/conversations/" + chat + "/messages?" + query), computer);
        return Json::parse(page.body.toStdString()).at("total");
    };
    EXPECT_EQ(view.at("history_has_pending"), true);
    // Each total is compared with the page's total and then with a number. The first comparison
    // keeps the view and the pages in agreement, and the second catches the case where both are
    // wrong in the same way.
    EXPECT_EQ(view.at("archive_total"), pageTotal("before=0&limit=40"));
    EXPECT_EQ(view.at("archive_total"), 2);
    EXPECT_EQ(view.at("history_total"), pageTotal("before=0&limit=40&include_pending=1"));
    EXPECT_EQ(view.at("history_total"), 3);
}

// A computer's bridge to the relay, signed in with `token` and told it is ready.
struct ComputerBridge
{
    // Connects, sends the token as the first message and waits for the relay's verdict. The
    // constructor does not fail on a refusal; it leaves `ready` false, so a caller has to check
    // that before using the bridge. The handler captures `this`, so the object has to stay at one
    // address, and tests that need many of them hold them by pointer.
    ComputerBridge(RelayDouble &relay, const QString &token)
    {
        // Connected before `open`, so the list also catches the relay's very first frame.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) { frames.append(text); });
        socket.setSslConfiguration(QSslConfiguration::defaultConfiguration());
        socket.open(relay.bridgeUrl());
        ready = waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
        socket.sendTextMessage(QString::fromStdString(Json{{"token", token}}.dump()));
        // A bridge the relay refuses is closed in place of its answer.
        ready = ready && waitUntil([this] { return frames.contains(R"({"type":"ready"})") || socket.state() == QAbstractSocket::UnconnectedState; })
                && frames.contains(R"({"type":"ready"})");
    }

    // Sends `frame`, then a ping: the pong comes once the relay has handled the frame.
    bool sendAndPing(const Json &frame)
    {
        // Old frames are dropped first, otherwise a pong left from an earlier call would end the
        // wait at once. One connection keeps its messages in order, so the pong to the ping sent
        // second means that the frame before it has been dealt with. The result is false when no
        // pong comes in time, for example on a closed bridge.
        frames.clear();
        socket.sendTextMessage(QString::fromStdString(frame.dump()));
        socket.sendTextMessage(R"({"type":"ping"})");
        return waitUntil([this] { return frames.contains(R"({"type":"pong"})"); });
    }

    QWebSocket socket;
    // The text frames received since the list was last cleared, in order of arrival.
    QStringList frames;
    bool ready = false;
};

// Two limits are reached in turn: 4 bridges for one sign-in and 32 for one account. Both close the
// extra bridge with the same code, so the test arranges the counts to make clear which of them is
// at work.
TEST(RelayWorld, BridgesPastTheirCountForOneSignInOrOneAccountAreClosedAndAnotherAccountsComputerConnects)
{
    ManualClock clock;
    World relay(clock);
    const auto closedAsTooMany = [](ComputerBridge &bridge) {
        return waitUntil([&] { return bridge.socket.state() == QAbstractSocket::UnconnectedState; }) && bridge.socket.closeCode() == 4429;
    };
    // Holds the accepted bridges for the whole test. Destroying one would close its socket and
    // free a place, and the counts below would no longer be reached.
    std::vector<std::unique_ptr<ComputerBridge>> open;
    const QString first = relay.world.signIn("host-0", "Компьютер", true);
    for (int index = 0; index < 4; ++index) {
        open.push_back(std::make_unique<ComputerBridge>(relay.relay, first));
        ASSERT_TRUE(open.back()->ready) << index;
    }
    ComputerBridge fifthOfASignIn(relay.relay, first);
    EXPECT_TRUE(closedAsTooMany(fifthOfASignIn));

    // Seven more devices with 4 bridges each add 28 to the 4 of `host-0`, which makes the
    // account's 32.
    for (int device = 1; device < 8; ++device) {
        const QString token = relay.world.signIn(QString("host-%1").arg(device), "Компьютер", true);
        for (int index = 0; index < 4; ++index) {
            open.push_back(std::make_unique<ComputerBridge>(relay.relay, token));
            ASSERT_TRUE(open.back()->ready) << device << " " << index;
        }
    }
    // `host-8` has no bridge of its own yet, so the limit for one sign-in cannot be what closes
    // this one. It is the account's 33rd.
    ComputerBridge pastTheAccount(relay.relay, relay.world.signIn("host-8", "Компьютер", true));
    EXPECT_TRUE(closedAsTooMany(pastTheAccount));

    ASSERT_EQ(relay.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
    // Devices signed in through `world.signIn` share one account, so the other account has to be
    // registered and signed in by requests. Its bridge is accepted while the first account is
    // still at its limit, so the count is not one for the whole relay.
    const Json vera = relay.remembered("login", {{"username", "vera"}, {"password", "секрет-1"}, {"request_id", "v1"}}, 'v');
    ASSERT_TRUE(vera.is_object()) << vera;
    ComputerBridge another(relay.relay, QString::fromStdString(vera.at("token").get<std::string>()));
    EXPECT_TRUE(another.ready) << "another account's computer is refused";
}

// The number of pongs depends on timing, so the test fixes only its bounds: at least one ping is
// answered, and at least one is passed over.
TEST(RelayWorld, APingIsNotAnsweredWhileTheLastAnswerIsStillOnItsWay)
{
    ManualClock clock;
    World relay(clock);
    ComputerBridge computer(relay.relay, relay.world.signIn("host-1", "Компьютер", true));
    ASSERT_TRUE(computer.ready);
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", true).toUtf8();
    computer.frames.clear();
    for (int index = 0; index < 100; ++index)
        computer.socket.sendTextMessage(R"({"type":"ping"})");
    RelayBridge *bridge = relay.relay.bridges().last();
    // 101 is the token's message plus the 100 pings. The task may be sent only once the relay has
    // read them all; otherwise pongs could still follow the task, and the count taken at its
    // arrival would not be final.
    ASSERT_TRUE(waitUntil([&] { return bridge->frameCount() == 101; }));
    // A task sent now reaches the computer after every answer to the pings.
    ASSERT_EQ(relay.post("api/commands", {{"host_id", "host-1"}, {"command_id", "c1"}}, phone).status, 200);
    ASSERT_TRUE(waitUntil([&] { return !computer.frames.isEmpty() && computer.frames.last().contains(R"("type":"command")"); }));

    const auto pongs = computer.frames.count(R"({"type":"pong"})");
    EXPECT_GE(pongs, 1);
    EXPECT_LT(pongs, 100) << "every ping was answered while the answers before it waited to go";
}

// The computer reports on a task by its job id, while the phone asks by the command id it chose.
// The test follows that link: the state reported for the job has to come back under the command.
TEST(RelayWorld, AWakeTaskIsToldByTheLatestDeliveryOfItsCommand)
{
    ManualClock clock;
    World relay(clock);
    const QString computerToken = relay.world.signIn("host-1", "Компьютер", true);
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", true).toUtf8();
    ComputerBridge computer(relay.relay, computerToken);
    ASSERT_TRUE(computer.ready);
    const ProbeReply submitted
        = relay.post("api/commands", {{"host_id", "host-1"}, {"command_id", "wake-cmd-1"}, {"text", "собери отчёт"}}, phone);
    ASSERT_EQ(submitted.status, 200);
    const std::string job = Json::parse(submitted.body.toStdString()).at("job_id").get<std::string>();
    computer.socket.sendTextMessage(QString::fromStdString(Json{{"type", "job_state"}, {"job_id", job}, {"state", "running"}}.dump()));
    const auto status = [&] { return relay.get("api/wake-task-status/wake-cmd-1", phone); };
    // The report travels over the socket and the question over HTTP, so nothing orders the two.
    // The test waits until the world holds the new state before it asks.
    ASSERT_TRUE(waitUntil([&] { return relay.world.job(QString::fromStdString(job)).value("state", "") == "running"; }));
    const ProbeReply told = status();
    ASSERT_EQ(told.status, 200);
    EXPECT_EQ(Json::parse(told.body.toStdString()), Json({{"command_id", "wake-cmd-1"}, {"host_id", "host-1"}, {"state", "running"}}));
    EXPECT_EQ(relay.get("api/wake-task-status/wake-cmd-2", phone).status, 404) << "a command the relay never carried";
}

// The block is sent by a second trusted computer of the same account, and the blocked one learns
// of it through the closing of its socket.
TEST(RelayWorld, ABlockedComputerLosesItsBridge)
{
    ManualClock clock;
    World relay(clock);
    const QString computerToken = relay.world.signIn("host-1", "Компьютер", true);
    const QByteArray owner = relay.world.signIn("host-2", "Ноутбук", true).toUtf8();
    ComputerBridge computer(relay.relay, computerToken);
    ASSERT_TRUE(computer.ready);
    ASSERT_EQ(relay.post("api/devices/host-1/lifecycle", {{"action", "block"}}, owner).status, 200);
    ASSERT_TRUE(waitUntil([&] { return computer.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(int(computer.socket.closeCode()), 4003) << "the code that tells the computer its access ended";
}

// Follows a sign-out through to its consequences: the bridge closes, the view disappears and a
// command for the computer is refused without leaving a task behind.
TEST(RelayWorld, SigningOutClosesThatComputersBridgeSoNothingReachesIt)
{
    ManualClock clock;
    World relay(clock);
    const QString computerToken = relay.world.signIn("host-1", "Компьютер", true);
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", true).toUtf8();
    ComputerBridge computer(relay.relay, computerToken);
    ASSERT_TRUE(computer.ready);
    // The view is there before the sign-out, so the 404 after it is the work of the sign-out and
    // not of a computer that was never seen.
    ASSERT_EQ(relay.get("api/hosts/host-1/view", phone).status, 200);

    ASSERT_EQ(relay.post("api/logout", Json::object(), computerToken.toUtf8()).status, 200);

    ASSERT_TRUE(waitUntil([&] { return computer.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(int(computer.socket.closeCode()), 4003) << "the code that tells the computer its access ended";
    EXPECT_EQ(relay.get("api/hosts/host-1/view", phone).status, 404);
    const ProbeReply command = relay.post("api/commands", {{"host_id", "host-1"}, {"command_id", "c1"}}, phone);
    EXPECT_EQ(command.status, 409) << command.body.toStdString();
    EXPECT_TRUE(relay.world.jobIds().isEmpty()) << "no task went to the signed-out computer";
}

// Two things are checked for a broad set of bad requests: each is answered with 400 and a detail
// that points at the wrong part, and afterwards the stored state shows no trace of them. The
// second part matters because a check made too late could refuse a request after it had already
// saved something.
TEST(RelayWorld, WhatAClientSentWrongIsA400NamingItAndNothingOfItIsKept)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray computer = relay.world.signIn("host-1", "Компьютер", true).toUtf8();
    // Takes the body as bytes, since several rows are not JSON at all and could not go through
    // `World::post`.
    const auto send = [&](const QString &path, const QByteArray &body) {
        return probe(relay.relay.baseUrl().resolved(QUrl(path)), "POST", body,
                     {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + computer}});
    };
    // Wraps a record the way a signed permission carries it, as base64 inside `body`. The missing
    // generation is therefore found only after decoding, which is why that row expects the name of
    // the inner member and not «body».
    const auto permission = [](const char *record) {
        return QByteArray::fromStdString(Json{{"body", base64Encode(QByteArray(record))}, {"signature", "s"}}.dump());
    };
    const auto body = [](const Json &json) { return QByteArray::fromStdString(json.dump()); };
    // One good archive is made first. It supplies the conversation id for the row that sends a
    // task to a conversation, and its thread "th1" is what the resolve check near the end still
    // has to find.
    const ProbeReply archived = relay.post("api/conversations/archive", {{"project_id", "p1"}, {"thread_id", "th1"}, {"messages", Json::array()}}, computer);
    ASSERT_EQ(archived.status, 200);
    const QString conversation = QString::fromStdString(Json::parse(archived.body.toStdString()).at("id").get<std::string>());
    // Well past the 512 characters allowed for an id. A folder may be longer, up to 4096, which is
    // why the row about a task's folder uses 4097.
    const std::string longId(4096, 'i');
    // `named` is a piece of text the refusal's detail has to contain: the quoted member for a
    // wrong field, or a phrase for a body that is no JSON object. The requests run from top to
    // bottom as the table is built.
    const struct
    {
        const char *name;
        ProbeReply reply;
        QString named;
    } rows[] = {
        {"a task that is not JSON", send("api/commands", "{\"host_id\":"), "Некорректный JSON"},
        {"a task that is a list", send("api/commands", "[1]"), "объектом JSON"},
        {"a usage report that is not JSON", send("api/usage/ingest", "usage"), "Некорректный JSON"},
        {"a usage report whose rows are no records", send("api/usage/ingest", R"({"requests":[1]})"), "«requests»"},
        {"a usage report whose rows are no list", send("api/usage/ingest", R"({"requests":"r"})"), "«requests»"},
        {"a power membership that is a list", send("api/power-membership/root-1", "[]"), "объектом JSON"},
        {"a wake permission without its generation", send("api/wake-permission", permission(R"({"sender":"host-1"})")),
         "result.generation"},
        {"a wake permission that is no record", send("api/wake-permission", R"({"body":"not base64!"})"), "«body»"},
        {"a history catalogue that is a list", send("api/vscode-history/catalog", "[]"), "объектом JSON"},
        {"a sign-in whose request id is a whole file",
         send("api/auth/remembered/login/begin", QByteArray::fromStdString(Json{{"request_id", std::string(4096, 'r')}}.dump())),
         "«request_id»"},
        {"an installation binding whose key hash is a whole file",
         send("api/auth/installations/challenge",
              QByteArray::fromStdString(Json{{"purpose", "bind"}, {"result_key_hash", std::string(4096, 'h')}}.dump())),
         "«result_key_hash»"},
        {"a registration without a name", send("api/register", body({{"password", "секрет-1"}})), "«username»"},
        {"a registration whose name is a whole file", send("api/register", body({{"username", longId}, {"password", "p"}})),
         "«username»"},
        {"a pairing without its target", send("api/security/pairings/p-9", body({{"packet", Json::object()}})), "«target»"},
        {"a transfer without its computer",
         send("api/transfers", body({{"name", "a.txt"}, {"size", 1}, {"sha256", std::string(64, 'a')}, {"direction", "to_host"}})),
         "«host_id»"},
        {"a shared file of a kind that is an object",
         send("api/files/shared", body({{"name", "a.txt"}, {"size", 1}, {"sha256", std::string(64, 'a')}, {"kind", {{"k", 1}}}})),
         "«kind»"},
        {"an archive without its folder", send("api/conversations/archive", body({{"thread_id", "th2"}, {"messages", Json::array()}})),
         "«project_id»"},
        {"an archive whose thread is a whole file",
         send("api/conversations/archive", body({{"project_id", "p1"}, {"thread_id", longId}, {"messages", Json::array()}})),
         "«thread_id»"},
        {"a chat catalogue whose chat has no thread", send("api/vscode-history/catalog", body({{"items", {{{"title", "т"}}}}})),
         "«thread_id»"},
        {"a task without its command id", send("api/commands", body({{"host_id", "host-1"}})), "«command_id»"},
        {"a task whose folder is a whole file",
         send("api/commands", body({{"host_id", "host-1"}, {"command_id", "c1"}, {"project_id", std::string(4097, 'p')}})),
         "«project_id»"},
        {"a conversation's task without its command id", send("api/conversations/" + conversation + "/commands", "{}"),
         "«command_id»"},
        {"a device action without its command id", send("api/resource-actions", body({{"host_id", "host-1"}})), "«command_id»"},
        {"a pulse whose instance is a number", send("api/auto-host/pulse", body({{"instance_id", 7}})), "«instance_id»"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.reply.status, 400) << row.reply.body.toStdString();
        const QString detail = QString::fromStdString(Json::parse(row.reply.body.toStdString()).value("detail", ""));
        EXPECT_TRUE(detail.contains(row.named)) << detail.toStdString();
    }
    EXPECT_EQ(relay.get("api/wake-permission/host-1", computer).status, 404) << "a refused permission was kept";
    EXPECT_EQ(relay.get("api/power-membership/root-1", computer).status, 404) << "a refused membership was kept";
    // The first chat of this list is good and the second has no thread. The whole list has to be
    // refused, and the empty listing below shows that the good one was not saved before the bad
    // one was reached.
    EXPECT_EQ(relay.post("api/vscode-history/catalog", {{"items", {{{"thread_id", "t1"}}, Json::object()}}}, computer).status, 400);
    const ProbeReply catalogue = relay.get("api/vscode-history/catalog?host_id=host-1", computer);
    ASSERT_EQ(catalogue.status, 200);
    EXPECT_EQ(Json::parse(catalogue.body.toStdString()).at("items"), Json::array()) << "a refused catalogue kept its first chat";
    EXPECT_TRUE(relay.world.jobIds().isEmpty()) << "a refused task was made";
    // Both registration rows were refused and nobody else registered, so the list of accounts has
    // to be empty.
    EXPECT_EQ(relay.world.state().at("accounts").size(), 0u) << "a refused registration was kept";
    const ProbeReply listed = relay.get("api/transfers?host_id=host-1", computer);
    EXPECT_EQ(Json::parse(listed.body.toStdString()).at("items"), Json::array()) << "a refused transfer was kept";
    // The refused archive with the overlong thread was for the same folder "p1". Had it made a
    // conversation, this lookup by folder could give that thread instead of "th1".
    const ProbeReply resolved = relay.get("api/conversations/resolve?host_id=host-1&project_id=p1", computer);
    EXPECT_EQ(Json::parse(resolved.body.toStdString()).value("thread_id", ""), "th1") << "a refused archive made its conversation";
    // The path is 11 + 1000 = 1011 characters: too long for an ordinary id of 512, but within the
    // 4096 of a folder. A limit shared between the two would break this case.
    const std::string deepFolder = "/home/vera/" + std::string(1000, 'f');
    EXPECT_EQ(relay.post("api/conversations/archive", {{"project_id", deepFolder}, {"thread_id", "th3"}, {"messages", Json::array()}}, computer)
                  .status,
              200)
        << "a folder's path is a project id";
}

// Fills an account with records until one is refused, then checks what the budget covers: it is
// shared by different routes, it lets a record be replaced, and it is separate for each account.
TEST(RelayWorld, AnAccountKeepsRecordsUpToItsBudgetAndARefusedOneIsNotKept)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray computer = relay.world.signIn("host-1", "Компьютер", true).toUtf8();
    const QByteArray other = relay.world.signIn("host-2", "Компьютер Бориса", true).toUtf8();
    Json kept = relay.world.state();
    // Moves `host-2` to another account by editing the state, so that two budgets can be compared
    // without registering anyone.
    kept["device_accounts"] = {{"host-2", "boris"}};
    relay.world.restore(kept);
    const Json packet{{"body", std::string(512 * 1024, 'm')}};

    int stored = 0;
    ProbeReply refused;
    // Stops at the first refusal, so `stored` is both the number of records kept and the index of
    // the refused one, and `refused` holds its reply. With packets of 512 KiB the bounds below
    // place the budget between roughly 4 MiB and 32 MiB.
    for (; stored < 64; ++stored) {
        refused = relay.post(QStringLiteral("api/power-membership/root-%1").arg(stored), packet, computer);
        if (refused.status != 200)
            break;
    }

    ASSERT_LT(stored, 64) << "records keyed by the client's ids have no limit";
    EXPECT_GE(stored, 8) << "the budget holds several megabytes";
    EXPECT_EQ(refused.status, 413);
    EXPECT_TRUE(QString::fromStdString(Json::parse(refused.body.toStdString()).value("detail", "")).contains("исчерпано"));
    EXPECT_EQ(relay.get(QStringLiteral("api/power-membership/root-%1").arg(stored), computer).status, 404);
    const ProbeReply pairing = relay.post("api/security/pairings/p-1", {{"target", "host-1"}, {"packet", packet}}, computer);
    EXPECT_EQ(pairing.status, 413) << "the budget is the account's, over every route that keeps records";
    // The old record's 512 KiB are given back when it is replaced, so this fits although a new
    // record would not. Counting the new one before releasing the old would make a full account
    // unable to shrink.
    EXPECT_EQ(relay.post("api/power-membership/root-0", {{"body", "smaller"}}, computer).status, 200)
        << "a record replaced within the budget";
    EXPECT_EQ(relay.post("api/power-membership/root-0", packet, other).status, 200) << "another account has its own";

    // What a record holds counts, not its text: an empty list is two characters of it.
    const Json lists(Json::array_t(350'000, Json::array()));
    const ProbeReply nested = relay.post("api/power-membership/root-nested", {{"body", lists}}, other);
    EXPECT_EQ(nested.status, 413) << "a megabyte of empty lists held as many";
    EXPECT_EQ(relay.get("api/power-membership/root-nested", other).status, 404);
}

// A computer's snapshot is served to its account's devices: past the account's room it is not kept.
TEST(RelayWorld, ASnapshotPastTheAccountsRoomIsNotKeptAndAFramePastTheBridgesSizeClosesIt)
{
    // Two different limits are at work. A snapshot of 17 MiB is received but not kept, and the
    // bridge stays open; a frame of 33 MiB is too large to receive, and the bridge is closed.
    ManualClock clock;
    World relay(clock);
    const QString token = relay.world.signIn("host-1", "Компьютер", true);
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", true).toUtf8();
    ComputerBridge computer(relay.relay, token);
    ASSERT_TRUE(computer.ready);
    ASSERT_TRUE(computer.sendAndPing({{"type", "snapshot"}, {"phase", "готов"}}));
    // This `sendAndPing` succeeds although the snapshot is dropped: the pong shows that the relay
    // went on serving the connection.
    ASSERT_TRUE(computer.sendAndPing({{"type", "snapshot"}, {"phase", "огромный"}, {"pad", std::string(17 << 20, 'p')}}));

    const Json view = Json::parse(relay.get("api/hosts/host-1/view", phone).body.toStdString());
    EXPECT_EQ(view.value("phase", ""), "готов") << "the last snapshot that fits is served";
    EXPECT_FALSE(view.contains("pad"));

    // 33 << 20 is 34,603,008 characters of one byte each. Plain text will do, because the size
    // alone decides and the frame is not read as JSON.
    computer.socket.sendTextMessage(QString(33 << 20, u'x'));
    ASSERT_TRUE(waitUntil([&computer] { return computer.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(computer.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
}

// One computer signs out of one account and into another with its one device key: each account
// has a device of its own for that key, and one account's sign-ins never push out another's.
TEST(RelayWorld, OneKeySignsInToTwoAccountsAsADeviceOfEachAndTheirBeginsAreCountedApart)
{
    // The accounts share one key on purpose. The public key cannot tell whose sign-in a request
    // belongs to, so devices and pending begins have to be kept by account and key together.
    ManualClock clock;
    World relay(clock);
    ASSERT_EQ(relay.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
    ASSERT_EQ(relay.post("api/register", {{"username", "boris"}, {"password", "секрет-2"}}).status, 200);
    const QByteArray seed(32, 'v');
    const std::string key = base64Encode(ed25519PublicKey(seed)).toStdString();
    const auto begin = [&](const char *name, const char *password, const std::string &request, const std::string &publicKey) {
        return relay.post("api/auth/remembered/login/begin", {{"username", name},
                                                               {"password", password},
                                                               {"public_key", publicKey},
                                                               {"request_id", request},
                                                               {"auth_secret", "s"}});
    };
    const QByteArray resultKey(32, 'k');
    // The login a finish of `request` gives, or its refusal's status.
    const auto finish = [&](const std::string &request) -> Json {
        const ProbeReply finished = relay.post("api/auth/remembered/finish", {{"request_id", request},
                                                                             {"proof", rememberedProof(seed)},
                                                                             {"result_key", base64UrlEncode(resultKey).toStdString()}});
        if (finished.status != 200)
            return finished.status;
        const Json reply = Json::parse(finished.body.toStdString());
        return Json(decryptIdentityResult(QString::fromStdString(reply.at("encrypted_result").get<std::string>()),
                                          base64UrlEncode(resultKey),
                                          QString::fromStdString(request + "|" + reply.at("proof_hash").get<std::string>())));
    };
    ASSERT_EQ(begin("vera", "секрет-1", "vera-1", key).status, 200);
    const Json vera = finish("vera-1");
    ASSERT_TRUE(vera.is_object()) << vera;
    // Vera signs out and then begins again without finishing. That pending begin is what boris's
    // many begins must not displace.
    ASSERT_EQ(relay.post("api/logout", Json::object(), QByteArray::fromStdString(vera.at("token").get<std::string>())).status, 200);
    ASSERT_EQ(begin("vera", "секрет-1", "vera-2", key).status, 200);

    // Someone who knows boris's password and the key, which is no secret, begins many sign-ins with it.
    for (int index = 0; index < 100; ++index) {
        const ProbeReply begun = begin("boris", "секрет-2", "boris-" + std::to_string(index), key);
        ASSERT_EQ(begun.status, 200) << index << ": " << begun.body.toStdString();
    }

    // The 100 begins above carried the same key as this one. Had pending requests been counted by
    // key, "vera-2" would have been among the oldest and gone.
    const Json again = finish("vera-2");
    ASSERT_TRUE(again.is_object()) << "vera's own sign-in was pushed out: " << again;
    EXPECT_EQ(again.at("username"), "vera");
    EXPECT_EQ(again.at("device").at("id"), vera.at("device").at("id")) << "the same account knows the key's device again";
    const Json boris = finish("boris-99");
    ASSERT_TRUE(boris.is_object()) << boris;
    EXPECT_EQ(boris.at("username"), "boris");
    EXPECT_NE(boris.at("device").at("id"), vera.at("device").at("id")) << "boris signed in as vera's device";
    const Json me = Json::parse(relay.get("api/me", QByteArray::fromStdString(boris.at("token").get<std::string>())).body.toStdString());
    EXPECT_EQ(me.value("username", ""), "boris");
    // The finish of a request that was let go is refused with 403, while "boris-99", his newest,
    // has finished above.
    EXPECT_EQ(finish("boris-0"), 403) << "boris's oldest begins are let go for his newest";

    // This computer's installation is one account's device, the one its broker signs for.
    const auto computerFinish = [&](const std::string &request) {
        return relay.post("api/auth/remembered/finish", {{"request_id", request},
                                                         {"proof", rememberedProof(QByteArray(32, 'c'))},
                                                         {"result_key", base64UrlEncode(resultKey).toStdString()}});
    };
    // Both accounts begin while the computer has no owner, and both are accepted. Vera's finish
    // makes it hers, so afterwards boris is refused at a new begin and also at the finish of his
    // earlier one. Checking only at the begin would let "boris-101" take the computer over.
    ASSERT_EQ(begin("vera", "секрет-1", "vera-3", publicKeyOf('c')).status, 200);
    ASSERT_EQ(begin("boris", "секрет-2", "boris-101", publicKeyOf('c')).status, 200) << "the computer is nobody's yet";
    ASSERT_EQ(computerFinish("vera-3").status, 200);
    const ProbeReply computer = begin("boris", "секрет-2", "boris-100", publicKeyOf('c'));
    EXPECT_EQ(computer.status, 403);
    EXPECT_TRUE(QString::fromUtf8(computer.body).contains(QStringLiteral("подключён к другому аккаунту"))) << computer.body.toStdString();
    const ProbeReply late = computerFinish("boris-101");
    EXPECT_EQ(late.status, 403) << "a begin from before the computer became vera's finishes for boris: " << late.body.toStdString();
    EXPECT_EQ(relay.world.state().at("device_accounts").value("install-1", ""), "vera") << "the computer changed accounts";
}

// Request ids are chosen by clients, so two accounts can pick the same one. Neither a second begin
// under that id nor its later removal may touch the first account's.
TEST(RelayWorld, ARequestIdAnotherAccountBeganTooLeavesEachAccountsSignInItsOwn)
{
    ManualClock clock;
    World relay(clock);
    ASSERT_EQ(relay.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
    ASSERT_EQ(relay.post("api/register", {{"username", "boris"}, {"password", "секрет-2"}}).status, 200);
    const auto begin = [&](const char *name, const char *password, const std::string &request, char seed) {
        return relay.post("api/auth/remembered/login/begin",
                          {{"username", name}, {"password", password}, {"public_key", publicKeyOf(seed)}, {"request_id", request}});
    };
    ASSERT_EQ(begin("vera", "секрет-1", "shared", 'v').status, 200);
    // Boris begins one of the same id, then enough others that his own is let go.
    ASSERT_EQ(begin("boris", "секрет-2", "shared", 'b').status, 200);
    for (int index = 0; index < 64; ++index)
        ASSERT_EQ(begin("boris", "секрет-2", "boris-" + std::to_string(index), 'b').status, 200) << index;

    // The finish names only the request id, and the proof is by vera's key. The device it creates
    // has to be recorded under vera, which shows that her begin was the one that survived and was
    // used.
    const ProbeReply finished = relay.post("api/auth/remembered/finish",
                                           {{"request_id", "shared"},
                                            {"proof", rememberedProof(QByteArray(32, 'v'))},
                                            {"result_key", base64UrlEncode(QByteArray(32, 'k')).toStdString()}});
    ASSERT_EQ(finished.status, 200) << finished.body.toStdString();
    const std::string device = Json::parse(finished.body.toStdString()).at("device_id").get<std::string>();
    EXPECT_EQ(relay.world.state().at("device_accounts").value(device, ""), "vera");
}

// A computer can hand in usage rows and gets each one acknowledged by its id and revision, so it
// need not send them again, but the same relay says that they cannot be viewed.
TEST(RelayWorld, UsageRowsAreAcknowledgedButViewingThemIsNotOffered)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray computer = relay.world.signIn("host-1", "Компьютер", true).toUtf8();
    EXPECT_EQ(Json::parse(relay.get("api/usage/access", computer).body.toStdString()).at("can_view"), false);
    const std::string request(64, 'a');
    const ProbeReply acked
        = relay.post("api/usage/ingest", {{"protocol", 1}, {"requests", {{{"request_id", request}, {"revision", 3}}}}}, computer);
    ASSERT_EQ(acked.status, 200);
    EXPECT_EQ(Json::parse(acked.body.toStdString()), Json({{"acks", {{{"request_id", request}, {"revision", 3}}}}}));
}

// What an installation's broker signs of a context: all of it, with its device key.
Json installationProof(const QByteArray &seed, const Json &context)
{
    // The bytes that are signed are the same ones sent in `body`, so the signature can be checked
    // against what arrived without writing the context out again in the same form.
    const QByteArray body = QByteArray::fromStdString(context.dump());
    return Json{{"body", base64Encode(body)}, {"signature", base64Encode(ed25519Sign(seed, body))}};
}

// Covers both ways a fresh login can meet an installation's key. If an earlier device already
// holds the key, the login is exchanged for that device's; if the login's device has no key yet,
// the key is bound to it.
TEST(RelayWorld, AFreshLoginIsBoundToItsInstallationsKeyOrGivesBackTheInstallationsEarlierDevice)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray oldSeed(32, 'o');
    const QByteArray newSeed(32, 'n');
    const QString oldKey = base64Encode(ed25519PublicKey(oldSeed));
    const QString newKey = base64Encode(ed25519PublicKey(newSeed));
    relay.world.signIn("host-old", "Компьютер", true);
    relay.world.signIn("host-new", "Компьютер", true);
    Json kept = relay.world.state();
    // Sets up the starting point directly: one known token for `host-new`, and the old key held by
    // `host-old`. Replacing `tokens` as a whole also drops the two logins made above, which were
    // needed only to create the devices.
    kept["tokens"] = {{"token-fresh-login", "host-new"}};
    kept["key_devices"] = {{oldKey.toStdString(), "host-old"}};
    relay.world.restore(kept);
    const QByteArray fresh = "token-fresh-login";
    const auto replyOf = [](const ProbeReply &reply) { return Json::parse(reply.body.toStdString()); };
    EXPECT_EQ(replyOf(relay.get("api/auth/installations/current", fresh)),
              Json({{"device_id", "host-new"}, {"public_key", nullptr}, {"network_id", "net1"}, {"bound", false}}));

    // The installation shows it holds the earlier device's key and gets that device's login back.
    const QByteArray resultKey(32, 'r');
    // The request is made with the login of `host-new` but asks for `host-old`. The hash of the
    // result key is fixed at this step, and the key itself follows only with the restore.
    const ProbeReply challenged = relay.post("api/auth/installations/challenge",
                                             {{"request_id", "session-1"}, {"device_id", "host-old"}, {"purpose", "restore"},
                                              {"result_key_hash", sha256Hex(resultKey)}},
                                             fresh);
    ASSERT_EQ(challenged.status, 200);
    const Json context = replyOf(challenged).at("context");
    EXPECT_EQ(replyOf(challenged).at("public_key"), oldKey.toStdString());
    EXPECT_EQ(context.at("login_device"), "host-new");
    EXPECT_EQ(context.at("kind"), "session");
    const Json restoring{{"request_id", "session-1"}, {"result_key", base64UrlEncode(resultKey)}};
    // The forged request goes first. It differs from the good one only in the signing key, and the
    // good one succeeds right after it, so a refused proof does not use up the session.
    Json forged = restoring;
    forged["proof"] = installationProof(newSeed, context);
    EXPECT_EQ(relay.post("api/auth/installations/restore", forged, fresh).status, 403) << "another key signed it";
    Json proven = restoring;
    proven["proof"] = installationProof(oldSeed, context);
    const ProbeReply restored = relay.post("api/auth/installations/restore", proven, fresh);
    ASSERT_EQ(restored.status, 200);
    const Json reply = replyOf(restored);
    const QString requestHash = QString::fromStdString(reply.at("request_hash").get<std::string>());
    // The decryption context here has three parts: the hash of the login's device id, the request
    // id and the request hash. It differs from the one of a remembered sign-in, so the two results
    // cannot be read with each other's context.
    const Json login(decryptIdentityResult(QString::fromStdString(reply.at("encrypted_result").get<std::string>()),
                                           base64UrlEncode(resultKey),
                                           sha256Hex("host-new") + "|session-1|" + requestHash));
    EXPECT_EQ(login.at("device"), Json({{"id", "host-old"}, {"trusted", true}}));
    EXPECT_EQ(login.at("identity_restored"), true);
    const QByteArray restoredToken = QByteArray::fromStdString(login.at("token").get<std::string>());
    EXPECT_EQ(replyOf(relay.get("api/auth/installations/current", restoredToken)).at("public_key"), oldKey.toStdString());
    // From here on the restored token is used, although the request still names `host-new` as the
    // login device. Until it is acknowledged, the result can be fetched again and is identical;
    // after the acknowledgement it is gone, hence the 404.
    const Json asked{{"request_id", "session-1"},
                     {"login_device", "host-new"},
                     {"request_hash", reply.at("request_hash")},
                     {"key_hash", reply.at("key_hash")}};
    EXPECT_EQ(replyOf(relay.post("api/auth/installations/result", asked, restoredToken)), reply) << "a lost reply is asked again";
    EXPECT_EQ(relay.post("api/auth/installations/ack", asked, restoredToken).status, 200);
    EXPECT_EQ(relay.post("api/auth/installations/result", asked, restoredToken).status, 404);

    // A login of a device without a key is bound to the key of the installation it came from.
    const ProbeReply bindChallenge = relay.post("api/auth/installations/challenge",
                                                {{"request_id", "session-2"}, {"device_id", "host-new"}, {"purpose", "bind"},
                                                 {"result_key_hash", sha256Hex(resultKey)}, {"public_key", newKey}},
                                                fresh);
    ASSERT_EQ(bindChallenge.status, 200);
    // The bind reuses the `fresh` token, so the restore above did not end the login that asked for
    // it. The proof is by the new key, the same one named in the challenge.
    const Json bound{{"request_id", "session-2"}, {"proof", installationProof(newSeed, replyOf(bindChallenge).at("context"))}};
    ASSERT_EQ(relay.post("api/auth/installations/bind", bound, fresh).status, 200);
    EXPECT_EQ(replyOf(relay.get("api/auth/installations/current", fresh)),
              Json({{"device_id", "host-new"}, {"public_key", newKey}, {"network_id", "net1"}, {"bound", true}}));
    // `oldKey` still belongs to `host-old`, and the conflict is reported at the challenge, before
    // a proof is asked for.
    EXPECT_EQ(relay.post("api/auth/installations/challenge",
                         {{"request_id", "session-3"}, {"device_id", "host-new"}, {"purpose", "bind"}, {"public_key", oldKey}}, fresh)
                  .status,
              409)
        << "a key another device holds";
}

// Two devices of one account are signed in and one signs out. A second sign-out with the same
// token is refused like any other request with an ended login, and the other device goes on
// unaffected.
TEST(RelayWorld, SigningOutEndsThatSignInAlone)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray first = relay.world.signIn("phone-1", "Телефон", false).toUtf8();
    const QByteArray second = relay.world.signIn("host-1", "Компьютер", true).toUtf8();
    EXPECT_EQ(relay.post("api/logout", Json::object(), first).status, 200);
    EXPECT_EQ(relay.get("api/me", first).status, 401);
    EXPECT_EQ(relay.post("api/logout", Json::object(), first).status, 401) << "already ended";
    EXPECT_EQ(relay.get("api/me", second).status, 200);
}

// A relay started again lets go of a device's oldest sign-in, not of the one it uses now.
TEST(RelayWorld, ARestartedRelayLetsGoOfADevicesOldestSignIns)
{
    ManualClock clock;
    World relay(clock);
    relay.world.signIn("phone-1", "Телефон", false);
    Json kept = relay.world.state();
    // The device's logins are replaced by eight made-up ones. `tokens` is a JSON object and sorts
    // its members by name, so it cannot hold the order of sign-in; the array in `device_tokens`
    // does.
    kept["tokens"] = Json::object();
    kept["device_tokens"] = {{"phone-1", Json::array()}};
    // Newest first by name, oldest first as signed in.
    for (char letter = 'h'; letter >= 'a'; --letter) {
        // The letters run from 'h' down to 'a', so 'h' is the oldest login and 'a' the newest, the
        // reverse of their order by name. A relay that rebuilt the order from the sorted names
        // would drop 'a' and fail the last two checks.
        const std::string token = std::string("token-phone-1-") + letter;
        kept["tokens"][token] = "phone-1";
        kept["device_tokens"]["phone-1"].push_back(token);
    }
    relay.world.restore(kept);
    EXPECT_EQ(relay.world.state().at("device_tokens"), kept.at("device_tokens")) << "the order is kept again";

    // Eight logins are restored and this is the ninth, one more than a device keeps, so exactly
    // one has to go.
    relay.world.signIn("phone-1", "Телефон", false);
    EXPECT_EQ(relay.get("api/me", "token-phone-1-h").status, 401) << "the oldest sign-in stays";
    EXPECT_EQ(relay.get("api/me", "token-phone-1-a").status, 200) << "the newest sign-in was let go";
}

// Two bridges are opened with one token and a third with another computer's, to show that the
// sign-out reaches each bridge of its own login and stops there.
TEST(RelayWorld, SigningOutClosesEveryBridgeOfThatSignIn)
{
    ManualClock clock;
    World relay(clock);
    const QString token = relay.world.signIn("host-1", "Компьютер", true);
    const QString other = relay.world.signIn("host-2", "Другой компьютер", true);
    ComputerBridge older(relay.relay, token);
    ComputerBridge newer(relay.relay, token);
    ComputerBridge unrelated(relay.relay, other);
    ASSERT_TRUE(older.ready && newer.ready && unrelated.ready);

    ASSERT_EQ(relay.post("api/logout", Json::object(), token.toUtf8()).status, 200);

    for (const ComputerBridge *bridge : {&older, &newer}) {
        ASSERT_TRUE(waitUntil([bridge] { return bridge->socket.state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_EQ(int(bridge->socket.closeCode()), 4003);
    }
    EXPECT_EQ(unrelated.socket.state(), QAbstractSocket::ConnectedState) << "another sign-in's bridge stays";
}

// The old password decides whether the change is accepted, so the refused attempts come first,
// while "секрет-1" is still valid. Signing in afterwards with both passwords shows that the change
// really took effect.
TEST(RelayWorld, APasswordChangesOnlyWithTheCurrentOne)
{
    ManualClock clock;
    World relay(clock);
    ASSERT_EQ(relay.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
    ASSERT_EQ(relay.signInDevice("секрет-1", 'p'), "device-1");
    Json kept = relay.world.state();
    // `signInDevice` returns the device id and not the token, which stays inside the encrypted
    // result. The test therefore puts a token of its own into the state for the same device.
    kept["tokens"]["token-device-1-0123456789"] = "device-1";
    relay.world.restore(kept);
    const QByteArray token = "token-device-1-0123456789";
    const auto change = [&](const Json &body) { return relay.post("api/auth/password", body, token).status; };

    EXPECT_EQ(change({{"new_password", "новый-пароль-1"}, {"current_password", "не тот"}}), 403);
    EXPECT_EQ(change({{"new_password", "новый-пароль-1"}, {"step_up", "never-given"}}), 403);
    // Here the current password is right, so the 400 is about the new one: it has 8 characters,
    // while the accepted one has 14. The difference from 403 tells a bad choice from a missing
    // permission.
    EXPECT_EQ(change({{"new_password", "короткий"}, {"current_password", "секрет-1"}}), 400);
    const ProbeReply changed
        = relay.post("api/auth/password", {{"new_password", "новый-пароль-1"}, {"current_password", "секрет-1"}}, token);
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(Json::parse(changed.body.toStdString()), Json({{"changed", true}}));
    EXPECT_EQ(relay.signInDevice("секрет-1", 'p'), "");
    EXPECT_EQ(relay.signInDevice("новый-пароль-1", 'p'), "device-1");
}

// A client that loses the reply to its finish cannot know whether the sign-in took place. The test
// walks through both outcomes: "r1" was finished and its result can be fetched again, while "r2"
// was not and is closed as not committed.
TEST(RelayWorld, ARememberedSignInWhoseFinishWasLostIsToldAsCommittedOrNot)
{
    ManualClock clock;
    World relay(clock);
    ASSERT_EQ(relay.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
    const QByteArray seed(32, 's');
    const QString key = base64Encode(ed25519PublicKey(seed));
    const QByteArray signedBody = "the challenge as signed";
    const Json proof{{"body", base64Encode(signedBody)}, {"signature", base64Encode(ed25519Sign(seed, signedBody))}};
    const auto begin = [&](const char *request, const char *secret) {
        return relay.post("api/auth/remembered/login/begin", {{"username", "vera"},
                                                               {"password", "секрет-1"},
                                                               {"public_key", key},
                                                               {"request_id", request},
                                                               {"auth_secret", secret}})
            .status;
    };
    // Adds the request id and secret that these routes share to whatever else the route needs: the
    // proof hash for `result` and `ack`, the proof and result key for `finish` and `recover`.
    const auto asked = [&](const char *route, const char *request, const char *secret, const Json &more) {
        Json body{{"request_id", request}, {"auth_secret", secret}};
        body.update(more);
        return relay.post(QStringLiteral("api/auth/remembered/") + route, body);
    };
    const Json finishing{{"proof", proof}, {"result_key", base64UrlEncode(QByteArray(32, 'k'))}};

    ASSERT_EQ(begin("r1", "secret-1"), 200);
    const ProbeReply finished = asked("finish", "r1", "secret-1", finishing);
    ASSERT_EQ(finished.status, 200);
    const Json result = Json::parse(finished.body.toStdString());
    const Json hash{{"proof_hash", result.at("proof_hash")}};
    const ProbeReply again = asked("result", "r1", "secret-1", hash);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(Json::parse(again.body.toStdString()), result);
    EXPECT_EQ(asked("result", "r1", "another secret", hash).status, 404);
    // `recover` takes the same body as `finish`. After a finish that went through it returns the
    // existing result and does not make a second sign-in.
    const ProbeReply recovered = asked("recover", "r1", "secret-1", finishing);
    ASSERT_EQ(recovered.status, 200);
    EXPECT_EQ(Json::parse(recovered.body.toStdString()).value("encrypted_result", ""), result.at("encrypted_result"));
    EXPECT_EQ(asked("ack", "r1", "secret-1", hash).status, 200);
    EXPECT_EQ(asked("result", "r1", "secret-1", hash).status, 404) << "acknowledged, the result is gone";

    // "r2" is begun and not finished before the recovery. Its answer carries the same device id
    // and proof hash as "r1", because the key is already known to the account and the very same
    // proof is sent.
    ASSERT_EQ(begin("r2", "secret-2"), 200);
    const ProbeReply dropped = asked("recover", "r2", "secret-2", finishing);
    ASSERT_EQ(dropped.status, 200);
    EXPECT_EQ(Json::parse(dropped.body.toStdString()),
              Json({{"phase", "not_committed"},
                    {"request_id", "r2"},
                    {"device_id", result.at("device_id")},
                    {"proof_hash", result.at("proof_hash")}}));
    // The client has been told that nothing was committed, so a finish arriving late has to be
    // refused. Accepting it would create a login that the client believes does not exist.
    EXPECT_EQ(asked("finish", "r2", "secret-2", finishing).status, 403) << "a sign-in told not committed stays so";
}

// Archived conversations and uploaded chats draw on one budget. The archive is used to fill it,
// and then an upload is tried against what is left.
TEST(RelayWorld, AnAccountsConversationHistoriesKeepWithinTheirBudgetArchivedOrUploaded)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray computer = relay.world.signIn("host-1", "Компьютер", true).toUtf8();
    const Json longMessage{{"item_id", "i1"}, {"role", "user"}, {"text", std::string(3 << 20, 'h')}};
    const auto archive = [&](int thread) {
        return relay.post("api/conversations/archive",
                          {{"project_id", "p1"}, {"thread_id", "th" + std::to_string(thread)}, {"messages", {longMessage}}}, computer);
    };

    int archived = 0;
    ProbeReply refused;
    // Each conversation carries 3 MiB of text. The bounds below place the budget between about 9
    // MiB and 48 MiB without tying the test to an exact figure.
    for (; archived < 16; ++archived) {
        refused = archive(archived);
        if (refused.status != 200)
            break;
    }

    ASSERT_LT(archived, 16) << "the archive has no limit";
    EXPECT_GE(archived, 3) << "the budget holds several conversations";
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(relay.get(QStringLiteral("api/conversations/resolve?host_id=host-1&project_id=p1"), computer).status, 200);
    const Json newest = Json::parse(relay.get("api/conversations/resolve?host_id=host-1&project_id=p1", computer).body.toStdString());
    EXPECT_NE(newest.value("thread_id", ""), "th" + std::to_string(archived)) << "a refused archive made its conversation";
    // Thread 0 already holds this message under "i1", so sending it again adds nothing. Counting
    // it as new would refuse it, as the account has no room left for another 3 MiB.
    EXPECT_EQ(archive(0).status, 200) << "a conversation archived again in full still fits";

    // A VS Code chat's upload counts against the same budget while it arrives.
    ASSERT_EQ(relay.post("api/vscode-history/catalog", {{"items", {{{"thread_id", "vs-1"}, {"native_revision", "1"}}}}}, computer).status, 200);
    const ProbeReply listed = relay.get("api/vscode-history/catalog?host_id=host-1", computer);
    const std::string chat = Json::parse(listed.body.toStdString()).at("items")[0].at("conversation_id").get<std::string>();
    const QString root = QString::fromStdString("api/vscode-history/" + chat);
    ASSERT_EQ(relay.post(root + "/load", Json::object(), computer).status, 200);
    const ProbeReply begun = relay.post(root + "/begin", {{"generation", 1}}, computer);
    ASSERT_EQ(begun.status, 200) << begun.body.toStdString();
    const Json upload{{"upload_id", Json::parse(begun.body.toStdString()).at("upload_id")}};
    Json batch = upload;
    batch["offset"] = 0;
    batch["messages"] = {longMessage};
    const ProbeReply overBudget = relay.post(root + "/batch", batch, computer);
    EXPECT_EQ(overBudget.status, 413) << overBudget.body.toStdString();
    // The small batch uses offset 0 again, which is right only if the refused batch did not
    // advance the upload.
    Json small = upload;
    small["offset"] = 0;
    small["messages"] = {{{"item_id", "s1"}, {"role", "user"}, {"text", "коротко"}}};
    EXPECT_EQ(relay.post(root + "/batch", small, computer).status, 200) << "the refused batch kept nothing";

}

// A computer lists every chat of its agent, as the application sends them, in chunks: tens of
// thousands are kept, and only past the account's room for catalogues is one refused.
TEST(RelayWorld, AComputerWithTensOfThousandsOfChatsListsThemAll)
{
    // 40 requests of 1000 chats make 40,000. Each request adds to those before it and replaces
    // none, which the listing near the end of the chain shows.
    ManualClock clock;
    World relay(clock);
    const QByteArray computer = relay.world.signIn("host-1", "Компьютер", true).toUtf8();
    const auto chat = [](int index) {
        const std::string number = std::to_string(index);
        // The number is padded with zeros to 12 digits, so index 7 ends in "000000000007", and
        // each chat gets a thread id of its own and of equal length.
        return Json{{"thread_id", "019b2c4e-7a1f-7c3d-9e2a-" + std::string(12 - number.size(), '0') + number},
                    {"project_id", nullptr},
                    {"title", "Чат о сборке проекта номер " + number},
                    {"archived", false},
                    {"native_revision", "2026-12-17T14:29:48.123Z"}};
    };
    for (int chunk = 0; chunk < 40; ++chunk) {
        Json items = Json::array();
        for (int index = chunk * 1000; index < (chunk + 1) * 1000; ++index)
            items.push_back(chat(index));
        const ProbeReply listed = relay.post("api/vscode-history/catalog", {{"items", items}}, computer);
        ASSERT_EQ(listed.status, 200) << chunk << ": " << listed.body.toStdString();
    }
    // Starting at 39,900 leaves 100 chats of the 40,000. Fewer would mean that some had been lost
    // on the way.
    const ProbeReply last = relay.get("api/vscode-history/catalog?host_id=host-1&cursor=39900", computer);
    ASSERT_EQ(last.status, 200);
    EXPECT_EQ(Json::parse(last.body.toStdString()).at("items").size(), 100u);

    // What a catalogue holds counts, not its text: a chat named by its thread alone is hundreds of bytes.
    Json many = Json::array();
    // One request with 200,000 chats, five times what was accepted above. It is refused as a
    // whole, and the same late page still has no `next_cursor`, so the list has not grown past its
    // 40,000.
    for (int index = 0; index < 200'000; ++index)
        many.push_back({{"thread_id", "vs-" + std::to_string(index)}});
    EXPECT_EQ(relay.post("api/vscode-history/catalog", {{"items", many}}, computer).status, 413);
    const ProbeReply after = relay.get("api/vscode-history/catalog?host_id=host-1&cursor=39900", computer);
    EXPECT_FALSE(Json::parse(after.body.toStdString()).contains("next_cursor")) << "the refused catalogue kept its chats";
}

// A cursor a client made up near the largest number gives an empty last page, never a way back
// to the first one.
TEST(RelayWorld, ACatalogueCursorNearTheLargestNumberEndsTheChain)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray computer = relay.world.signIn("host-1", "Компьютер", true).toUtf8();
    const Json items{{{"thread_id", "vs-1"}}, {{"thread_id", "vs-2"}}, {{"thread_id", "vs-3"}}};
    ASSERT_EQ(relay.post("api/vscode-history/catalog", {{"items", items}}, computer).status, 200);
    // 2^64 is 18446744073709551616, so these are 100, 98 and 1 below it. In 64-bit unsigned
    // arithmetic, adding 100 to the first wraps to 0 and to the second to 2, inside the three
    // chats, so a sum of cursor and page length could point back to the start of the list.
    for (const char *cursor : {"18446744073709551516", "18446744073709551518", "18446744073709551615"}) {
        SCOPED_TRACE(cursor);
        const ProbeReply page = relay.get(QStringLiteral("api/vscode-history/catalog?host_id=host-1&cursor=") + QLatin1StringView(cursor), computer);
        ASSERT_EQ(page.status, 200);
        const Json body = Json::parse(page.body.toStdString());
        EXPECT_TRUE(body.at("items").empty());
        EXPECT_FALSE(body.contains("next_cursor")) << body.dump();
    }
}

// Unfinished tasks are not dropped to make room, so a full account refuses a new one with 429. As
// soon as one task ends, it is the one given up and the next command is accepted.
TEST(RelayWorld, AnAccountKeepsItsNewestTasksLettingGoOfFinishedOnesAndRefusesOnlyWhenNoneFinished)
{
    ManualClock clock;
    World relay(clock);
    const QString computerToken = relay.world.signIn("host-1", "Компьютер", true);
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", true).toUtf8();
    ComputerBridge computer(relay.relay, computerToken);
    ASSERT_TRUE(computer.ready);
    const auto submit = [&](int index) {
        return relay.post("api/commands", {{"host_id", "host-1"}, {"command_id", "c" + std::to_string(index)}}, phone);
    };

    int submitted = 0;
    ProbeReply refused;
    // Stops at the first refusal, so `submitted` is both the number of tasks kept and the index of
    // the command that was refused. That same command is sent again once there is room.
    for (; submitted < 400; ++submitted) {
        refused = submit(submitted);
        if (refused.status != 200)
            break;
    }

    ASSERT_LT(submitted, 400) << "the tasks have no limit";
    EXPECT_EQ(refused.status, 429) << "every task kept is unfinished";
    const QString first = relay.world.jobIds().first();
    computer.socket.sendTextMessage(
        QString::fromStdString(Json{{"type", "job_state"}, {"job_id", first.toStdString()}, {"state", "completed"}}.dump()));
    // The report goes over the socket, so the test waits until it has been applied. Submitting
    // earlier could find every task still unfinished and be refused again.
    ASSERT_TRUE(waitUntil([&] { return relay.world.job(first).value("state", "") == "completed"; }));
    const ProbeReply next = submit(submitted);
    ASSERT_EQ(next.status, 200) << next.body.toStdString();
    EXPECT_EQ(relay.world.job(first), Json::object()) << "the finished task made room";
    // One task went and one came, so the count is the same as before. An id made from the number
    // of tasks held could repeat one already in the list, and the comparison with a set catches
    // that.
    EXPECT_EQ(relay.world.jobIds().size(), submitted);
    const QStringList ids = relay.world.jobIds();
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size()) << "a new task takes no id given before";
}

// The limit on a report's detail is 64 KiB. A longer one costs the report its detail but not its
// state, because a task whose end was ignored would look as if it were still running.
TEST(RelayWorld, AReportOfATaskWithADetailTooLargeToKeepStillMovesItOn)
{
    ManualClock clock;
    World relay(clock);
    const QString computerToken = relay.world.signIn("host-1", "Компьютер", true);
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", true).toUtf8();
    ComputerBridge computer(relay.relay, computerToken);
    ASSERT_TRUE(computer.ready);
    const ProbeReply submitted = relay.post("api/commands", {{"host_id", "host-1"}, {"command_id", "c1"}}, phone);
    ASSERT_EQ(submitted.status, 200);
    const std::string job = Json::parse(submitted.body.toStdString()).at("job_id").get<std::string>();
    const auto report = [&](const std::string &state, const std::string &detail) {
        computer.socket.sendTextMessage(
            QString::fromStdString(Json{{"type", "job_state"}, {"job_id", job}, {"state", state}, {"detail", detail}}.dump()));
    };

    const auto current = [&] { return relay.world.job(QString::fromStdString(job)); };
    report("running", "идёт сборка");
    // 64 * 1024 + 1 is one byte past the limit. The report after it has a state of 65 characters,
    // which is to be ignored altogether, so "completed" has to remain.
    report("completed", std::string(64 * 1024 + 1, 'x'));
    report(std::string(65, 's'), "");
    // A pong answers after every report before it was handled.
    computer.socket.sendTextMessage(R"({"type":"ping"})");
    // No ping was sent on this bridge before, so a pong in the list can only be the answer to the
    // one above.
    ASSERT_TRUE(waitUntil([&] { return computer.frames.contains(R"({"type":"pong"})"); }));

    EXPECT_EQ(current().value("state", ""), "completed") << "the task's end is kept, and a state longer than any is not taken";
    // The default "?" tells a missing detail from an empty one. The earlier text from "running"
    // must not remain either, since it would then appear to describe the finished task.
    EXPECT_EQ(current().value("detail", "?"), "") << "only the detail too long is dropped";
    // Exactly 65,536 bytes, the largest detail that is kept.
    report("failed", std::string(64 * 1024, 'y'));
    ASSERT_TRUE(waitUntil([&] { return current().value("state", "") == "failed"; }));
    EXPECT_EQ(current().value("detail", "").size(), 64u * 1024) << "a report at the limit is kept";

    // A device action's detail is its signed result: without it the action ends unknown, not done.
    const ProbeReply action
        = relay.post("api/resource-actions", {{"host_id", "host-1"}, {"command_id", "act-1"}, {"intent", "volume"}}, phone);
    ASSERT_EQ(action.status, 200);
    const std::string actionJob = Json::parse(action.body.toStdString()).at("id").get<std::string>();
    computer.socket.sendTextMessage(QString::fromStdString(
        Json{{"type", "job_state"}, {"job_id", actionJob}, {"state", "completed"}, {"detail", std::string(64 * 1024 + 1, 'z')}}.dump()));
    const auto actionState = [&] { return relay.world.job(QString::fromStdString(actionJob)).value("state", ""); };
    // Waits for any change and not for the expected state, so a wrong outcome shows up at once in
    // the comparison below instead of as a timeout.
    ASSERT_TRUE(waitUntil([&] { return actionState() != "queued"; }));
    EXPECT_EQ(actionState(), "unknown");
}

// Each limit is approached to its last place, then passed by one, and the state is checked to hold
// no part of what was refused. What an account already has keeps working at the limit.
TEST(RelayWorld, AnAccountSignsInAtMost64DevicesAndTheRelayRegistersAtMost1000Accounts)
{
    ManualClock clock;
    World relay(clock);
    ASSERT_EQ(relay.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
    // The number is padded on the right with dots to 32 bytes, the length of an Ed25519 seed: 7
    // gives "7" and 31 dots. Different numbers give different keys, more than single letters could
    // offer.
    const auto seedOf = [](int index) { return QByteArray::number(index).leftJustified(32, '.'); };
    const auto begin = [&](int index) {
        return relay.post("api/auth/remembered/login/begin",
                          {{"username", "vera"},
                           {"password", "секрет-1"},
                           {"public_key", base64Encode(ed25519PublicKey(seedOf(index))).toStdString()},
                           {"request_id", "r" + std::to_string(index)},
                           {"auth_secret", "secret"}});
    };
    const auto finish = [&](int index) {
        return relay.post("api/auth/remembered/finish", {{"request_id", "r" + std::to_string(index)},
                                                         {"proof", rememberedProof(seedOf(index))},
                                                         {"result_key", base64UrlEncode(QByteArray(32, 'k')).toStdString()}});
    };
    for (int index = 0; index < 63; ++index) {
        ASSERT_EQ(begin(index).status, 200) << index;
        ASSERT_EQ(finish(index).status, 200) << index;
    }
    // Two begun at once for the last place: the first finished takes it.
    ASSERT_EQ(begin(63).status, 200);
    // With 63 devices known both begins are accepted, since a begin reserves no place. The limit
    // has to be checked again at the finish; otherwise the second would become the 65th device.
    ASSERT_EQ(begin(64).status, 200);
    ASSERT_EQ(finish(63).status, 200);
    const ProbeReply late = finish(64);
    EXPECT_EQ(late.status, 429);
    EXPECT_TRUE(QString::fromUtf8(late.body).contains(QStringLiteral("64 устройства:"))) << late.body.toStdString();
    const ProbeReply refused = begin(65);
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(QString::fromUtf8(refused.body).contains(QStringLiteral("64 устройства:"))) << refused.body.toStdString();
    EXPECT_EQ(relay.world.state().at("key_devices").at("vera").size(), 64u) << "nothing kept of the refused devices";
    EXPECT_EQ(begin(0).status, 200) << "a device already known still signs in";
    // The account is full and the key unknown, yet the answer is 401 and not 429. The password is
    // judged first, so someone without it does not learn that the account is full.
    EXPECT_EQ(relay.post("api/auth/remembered/login/begin", {{"username", "vera"}, {"password", "не тот"}, {"public_key", "key-x"}, {"request_id", "rx"}})
                  .status,
              401)
        << "a wrong password is told as such";

    // 999 names are added to vera, which makes 1000 accounts.
    for (int index = 1; index < 1000; ++index)
        ASSERT_EQ(relay.post("api/register", {{"username", "u" + std::to_string(index)}, {"password", "p"}}).status, 200) << index;
    const ProbeReply full = relay.post("api/register", {{"username", "last"}, {"password", "p"}});
    EXPECT_EQ(full.status, 429);
    EXPECT_TRUE(QString::fromUtf8(full.body).contains(QStringLiteral("1000 аккаунтов"))) << full.body.toStdString();
    EXPECT_EQ(relay.world.state().at("accounts").size(), 1000u) << "nothing kept of the refused account";
}

// Both kinds of record are created freely by clients and so are kept up to a count, with the older
// ones making way. For voice messages, having been uploaded weighs more than age.
TEST(RelayWorld, AnAccountKeepsItsNewestSignInRequestsAndVoiceMessages)
{
    ManualClock clock;
    World relay(clock);
    ASSERT_EQ(relay.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
    const auto begin = [&](int index) {
        return relay.post("api/auth/remembered/login/begin", {{"username", "vera"},
                                                               {"password", "секрет-1"},
                                                               {"public_key", "phone-key"},
                                                               {"request_id", "r" + std::to_string(index)},
                                                               {"auth_secret", "secret"}})
            .status;
    };
    // No proof is sent. The status alone is of interest: 404 when the request is no longer known
    // and 200 when it is.
    const auto recover = [&](int index) {
        return relay.post("api/auth/remembered/recover", {{"request_id", "r" + std::to_string(index)}, {"auth_secret", "secret"}}).status;
    };
    for (int index = 0; index < 100; ++index)
        ASSERT_EQ(begin(index), 200) << index;
    EXPECT_EQ(recover(0), 404) << "the oldest sign-in requests are let go";
    EXPECT_EQ(recover(99), 200) << "the newest are kept";

    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", true).toUtf8();
    const auto created = [&](int index) {
        const ProbeReply made = relay.post("api/resource-audio", {{"message", index}}, phone);
        return QString::fromStdString(Json::parse(made.body.toStdString()).at("id").get<std::string>());
    };
    const auto upload = [&](const QString &id) {
        return probe(relay.relay.baseUrl().resolved(QUrl("api/resource-audio/" + id)), "PUT", QByteArray(1024, 'a'),
                     {{"Content-Type", "application/octet-stream"}, {"Authorization", "Bearer " + phone}})
            .status;
    };
    // This one is the oldest of all but has its sound uploaded before the others are made, so by
    // age alone it would be the first to go.
    const QString kept = created(0);
    ASSERT_EQ(upload(kept), 200);
    QStringList never;
    for (int index = 1; index < 100; ++index)
        never.append(created(index));
    // The uploads are attempts to find out which messages still exist. 100 were made and 64 are
    // kept; the uploaded one is among those, so 63 of the other 99 remain and 36 answer 404.
    const auto gone = std::count_if(never.begin(), never.end(), [&](const QString &id) { return upload(id) == 404; });
    EXPECT_EQ(gone, 100 - 64) << "past 64 voice messages, ones never uploaded are let go";
    EXPECT_EQ(relay.get("api/resource-audio/" + kept, phone).status, 200) << "an uploaded one is kept over them";
}

// One device signs in again and again under the same id, and it keeps eight logins. Losing a login
// this way has to end its bridge just as a sign-out does, or the bridge would go on without a
// valid login behind it.
TEST(RelayWorld, ASignInPushedOutByTheDevicesNinthClosesItsBridges)
{
    ManualClock clock;
    World relay(clock);
    const QString oldest = relay.world.signIn("host-1", "Компьютер", true);
    const QString kept = relay.world.signIn("host-1", "Компьютер", true);
    ComputerBridge pushedOut(relay.relay, oldest);
    ComputerBridge stays(relay.relay, kept);
    ASSERT_TRUE(pushedOut.ready && stays.ready);

    // Two logins exist already, so seven more make nine. The first is pushed out and the second
    // becomes the oldest of the eight that stay.
    for (int index = 0; index < 7; ++index)
        relay.world.signIn("host-1", "Компьютер", true);

    ASSERT_TRUE(waitUntil([&] { return pushedOut.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(int(pushedOut.socket.closeCode()), 4003) << "the code that tells the computer its access ended";
    EXPECT_EQ(relay.get("api/me", oldest.toUtf8()).status, 401);
    EXPECT_EQ(stays.socket.state(), QAbstractSocket::ConnectedState) << "a sign-in still kept keeps its bridge";
}

// A computer renews its sign-in about hourly and keeps the bridge it opened with its first.
TEST(RelayWorld, AComputersBridgeOutlivesItsRenewalsAndClosesOnlyWhenItsSignInIsPushedOut)
{
    ManualClock clock;
    World relay(clock);
    ASSERT_EQ(relay.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
    const auto password = [](const std::string &request) {
        return Json{{"username", "vera"}, {"password", "секрет-1"}, {"request_id", request}};
    };
    Json login = relay.remembered("login", password("login-0"), 'c');
    ASSERT_TRUE(login.is_object()) << login;
    ComputerBridge computer(relay.relay, QString::fromStdString(login.at("token").get<std::string>()));
    ASSERT_TRUE(computer.ready);
    // The socket's own state can lag behind what the relay has done. A ping that is answered shows
    // that the relay still serves this bridge.
    const auto answers = [&computer] {
        computer.frames.clear();
        computer.socket.sendTextMessage(R"({"type":"ping"})");
        return waitUntil([&computer] { return computer.frames.contains(R"({"type":"pong"})"); });
    };

    // Twelve renewals are more than the eight logins a device keeps. Were each counted as a new
    // login beside the old ones, the first would be gone by now and its bridge with it. `login` is
    // replaced each time, because the next renewal uses the refresh token of the latest.
    for (int renewal = 1; renewal <= 12; ++renewal) {
        login = relay.remembered("refresh", {{"auth_secret", login.at("refresh_token")}, {"request_id", "renew-" + std::to_string(renewal)}}, 'c');
        ASSERT_TRUE(login.is_object()) << renewal << ": " << login;
    }
    EXPECT_TRUE(answers()) << "the bridge was closed by the computer's own renewals";
    EXPECT_EQ(computer.socket.state(), QAbstractSocket::ConnectedState);

    // Sign-ins that renew nothing push out the one the bridge now goes on under.
    for (int index = 1; index <= 8; ++index)
        ASSERT_TRUE(relay.remembered("login", password("login-" + std::to_string(index)), 'c').is_object());
    ASSERT_TRUE(waitUntil([&] { return computer.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(int(computer.socket.closeCode()), 4003);
}

// The result key is needed to encrypt the reply. If it turned out to be unusable only after the
// device and token had been made, they would stay behind without the client ever receiving them.
TEST(RelayWorld, AFinishRefusedForItsResultKeyKeepsNothing)
{
    ManualClock clock;
    World relay(clock);
    ASSERT_EQ(relay.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
    ASSERT_EQ(relay.post("api/auth/remembered/login/begin",
                         {{"username", "vera"}, {"password", "секрет-1"}, {"public_key", publicKeyOf('p')}, {"request_id", "r1"}})
                  .status,
              200);
    const Json before = relay.world.state();
    EXPECT_TRUE(before.at("devices").empty()) << "a begin keeps no device before its proof";

    // The proof is good and only the key is wrong: it has 3 bytes, where the accepted one has 32.
    const ProbeReply shortKey = relay.post("api/auth/remembered/finish", {{"request_id", "r1"},
                                                                          {"proof", rememberedProof(QByteArray(32, 'p'))},
                                                                          {"result_key", base64UrlEncode("abc").toStdString()}});

    EXPECT_EQ(shortKey.status, 400);
    EXPECT_TRUE(QString::fromUtf8(shortKey.body).contains(QStringLiteral("«result_key»"))) << shortKey.body.toStdString();
    // The whole state is compared and not single members, so anything left behind by the refused
    // finish shows, wherever it is kept.
    EXPECT_EQ(relay.world.state(), before) << "no token or device of the refused finish is kept";
    const ProbeReply finished = relay.post("api/auth/remembered/finish", {{"request_id", "r1"},
                                                                          {"proof", rememberedProof(QByteArray(32, 'p'))},
                                                                          {"result_key", base64UrlEncode(QByteArray(32, 'k')).toStdString()}});
    EXPECT_EQ(finished.status, 200) << "the sign-in may still be finished: " << finished.body.toStdString();
}

// Past what the kept state may hold, nothing grows it: a clear refusal, never a state the relay cannot read back.
TEST(RelayWorld, AKeptStateAtItsBudgetRefusesNewAccountsAndSignIns)
{
    ManualClock clock;
    World relay(clock);
    ASSERT_EQ(relay.post("api/register", {{"username", "vera"}, {"password", "секрет-1"}}).status, 200);
    const auto password = [](const std::string &request) {
        return Json{{"username", "vera"}, {"password", "секрет-1"}, {"request_id", request}};
    };
    // This device is signed in before the state is filled, because afterwards a new one would be
    // refused. It later shows what a known device may still do.
    const Json phone = relay.remembered("login", password("phone-1"), 'p');
    ASSERT_TRUE(phone.is_object()) << phone;
    // Names of control characters take six bytes each in the kept text.
    for (int index = 0; index < 7; ++index)
        relay.world.signIn(QStringLiteral("wide-%1").arg(index), QString(300'000, QChar(1)), false);
    ASSERT_GT(relay.world.state().dump().size(), 12u << 20);
    const Json before = relay.world.state();

    const ProbeReply registered = relay.post("api/register", {{"username", "boris"}, {"password", "секрет-2"}});
    EXPECT_EQ(registered.status, 503);
    EXPECT_TRUE(QString::fromUtf8(registered.body).contains(QStringLiteral("предельный объём"))) << registered.body.toStdString();
    EXPECT_EQ(relay.remembered("login", password("new-1"), 'n'), 503) << "a new device is refused too";
    EXPECT_EQ(relay.world.state(), before);

    // A renewal and a sign-in of a device already known are let through at the budget. Refusing
    // them would lock people out of accounts that already exist.
    const Json renewed = relay.remembered("refresh", {{"auth_secret", phone.at("refresh_token")}, {"request_id", "phone-2"}}, 'p');
    EXPECT_TRUE(renewed.is_object()) << "a known device still renews its sign-in: " << renewed;
    EXPECT_TRUE(relay.remembered("login", password("phone-3"), 'p').is_object())
        << "and signs in again";
}

// A snapshot names a folder and a thread, and the relay makes a conversation from them without any
// request for one. So the names are limited in length and charged to the account's records, as are
// the details of task reports.
TEST(RelayWorld, ConversationsSnapshotsNameAndTheirTasksReportsCountInTheAccountsRecords)
{
    ManualClock clock;
    World relay(clock);
    const QString token = relay.world.signIn("host-1", "Компьютер", true);
    const QByteArray phone = relay.world.signIn("phone-1", "Телефон", true).toUtf8();
    ComputerBridge computer(relay.relay, token);
    ASSERT_TRUE(computer.ready);
    const auto conversations = [&] { return relay.world.conversations("anna"); };
    // The conversation's id is computed from the computer, folder and thread, so its presence can
    // be looked up directly. Devices signed in through `world.signIn` belong to the account
    // "anna", whose conversations are searched here.
    const auto known = [&](const std::string &project, const std::string &thread) {
        return conversations().find(RelayConversations::idOf("host-1", QString::fromStdString(project), QString::fromStdString(thread))) != nullptr;
    };

    const auto submitted = [&](const std::string &command) {
        const ProbeReply reply = relay.post("api/commands", {{"host_id", "host-1"}, {"command_id", command}}, phone);
        return reply.status == 200 ? Json::parse(reply.body.toStdString()).at("job_id").get<std::string>() : std::string();
    };
    // Returns true only if the bridge answered and the task has become "running". The detail is
    // exactly 64 KiB, the largest that is kept, so that it weighs on the budget as much as a
    // report can.
    const auto reported = [&](const std::string &job) {
        const Json report{{"type", "job_state"}, {"job_id", job}, {"state", "running"}, {"detail", std::string(64 * 1024, 'd')}};
        return computer.sendAndPing(report) && relay.world.job(QString::fromStdString(job)).value("state", "") == "running";
    };
    const std::string first = submitted("c1");
    const std::string second = submitted("c2");
    ASSERT_FALSE(first.empty() || second.empty());

    // Each limit is tried at its edge: 4096 and 512 characters are accepted together, then 4097
    // and 513 are tried one at a time beside a short partner, so it is clear which of the two was
    // too long.
    ASSERT_TRUE(computer.sendAndPing({{"type", "snapshot"}, {"selected_id", std::string(4096, 'p')}, {"thread_id", std::string(512, 't')}}));
    ASSERT_TRUE(computer.sendAndPing({{"type", "snapshot"}, {"selected_id", std::string(4097, 'p')}, {"thread_id", "t1"}}));
    ASSERT_TRUE(computer.sendAndPing({{"type", "snapshot"}, {"selected_id", "p1"}, {"thread_id", std::string(513, 't')}}));
    EXPECT_TRUE(known(std::string(4096, 'p'), std::string(512, 't'))) << "a folder and thread within their lengths are made";
    EXPECT_FALSE(known(std::string(4097, 'p'), "t1")) << "a folder longer than a path is not made";
    EXPECT_FALSE(known("p1", std::string(513, 't'))) << "a thread longer than an id is not made";
    EXPECT_TRUE(reported(first));

    // The account's records spent, by memberships ever smaller, down to less room than a folder's path.
    int stored = 0;
    // Large records fill most of the budget, and the smaller ones then fill the gap that the size
    // before could not. `stored` grows only when a record is kept, so the id refused at one size
    // is tried again with the next. The inner assertion ends the loop if there is no limit.
    for (const int size : {60 * 1024, 2048, 128}) {
        while (relay.post(QString("api/power-membership/root-%1").arg(stored), {{"body", std::string(size, 'm')}}, token.toUtf8()).status == 200)
            ASSERT_LT(++stored, 2000);
    }
    // 4000 characters are within the length allowed for a folder, so here it is the spent budget
    // that prevents the conversation and not the length limit tested above.
    ASSERT_TRUE(computer.sendAndPing({{"type", "snapshot"}, {"selected_id", std::string(4000, 'q')}, {"thread_id", "t2"}}));
    EXPECT_FALSE(known(std::string(4000, 'q'), "t2")) << "a new conversation past the account's records is not made";
    // The same large detail that was accepted for the first task no longer fits, yet the state is
    // applied. The room for a detail is therefore judged apart from the state it comes with.
    EXPECT_TRUE(reported(second)) << "a task's report past the account's records still moves it on";
    EXPECT_EQ(relay.world.job(QString::fromStdString(second)).value("detail", "?"), "") << "its detail is not kept";
    ASSERT_TRUE(computer.sendAndPing({{"type", "job_state"}, {"job_id", second}, {"state", "completed"}, {"detail", std::string(64 * 1024, 'd')}}));
    EXPECT_EQ(relay.world.job(QString::fromStdString(second)).value("state", ""), "completed") << "its end is not lost";
}

// An id in the path is held to the same 512 characters as one in a body. Reading is refused with
// 400 as well as writing, so an overlong id is reported as wrong and not as missing, and 512
// itself is still accepted.
TEST(RelayWorld, AnIdInTheAddressLongerThanABodysIdIsRefused)
{
    ManualClock clock;
    World relay(clock);
    const QByteArray computer = relay.world.signIn("host-1", "Компьютер", true).toUtf8();
    const ProbeReply tooLong = relay.post(QString("api/power-membership/") + QString(513, u'r'), {{"body", "members"}}, computer);
    EXPECT_EQ(tooLong.status, 400);
    EXPECT_TRUE(QString::fromUtf8(tooLong.body).contains(QStringLiteral("512 символов"))) << tooLong.body.toStdString();
    EXPECT_EQ(relay.get(QString("api/power-membership/") + QString(513, u'r'), computer).status, 400);
    EXPECT_EQ(relay.post(QString("api/power-membership/") + QString(512, u'r'), {{"body", "members"}}, computer).status, 200);
}

} // namespace
} // namespace brevanta::test
