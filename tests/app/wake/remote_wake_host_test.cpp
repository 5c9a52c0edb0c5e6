/*
 * Drives a wake mediator host end to end: a target signs offers and permissions, a requester signs
 * intents over them, and the host turns these into a stored profile, a timed reservation and at
 * last one recorded datagram. The order is configure, reserve, signal, each call feeding on the
 * profile and revision the first one returned. The fixtures share one manual clock, key map and
 * settings object with the host, and hooks on its settings and key reads let a test change the
 * world in the middle of an operation. Later fixtures follow the mediator's own permission from
 * signing through the vault to the relay double, including links that change network on the way.
 */
#include "app/wake/remote_wake_host.h"

#include "app/common/completion.h"
#include "app/common/json_members.h"
#include "app/network/link_resources.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/pairing_records.h"
#include "app/wake/native_wake_inspector.h"
#include "app/wake/wake_digest.h"
#include "app/wake/wake_permission.h"
#include "local_relay/relay_wake_permissions.h"
#include "tests/app/wake/running_task.h"
#include "tests/app/wake/scripted_power_tools.h"
#include "tests/app/wake/signed_wake_records.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/outside_reply_cases.h"
#include "tests/support/app/paired_devices.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/wake_machine.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <utility>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// Used both to build the target machine and to check the stored path, so that the expected MAC is
// the one the target really reports.
const QString targetMac = QStringLiteral("02:00:00:00:00:07");

// A mediator "med" whose host keeps its profiles in the wake journal of a real broker's vault,
// with scripted device keys and access settings, and a target "tgt" and requester "req" whose
// keys the test holds.
class RemoteWakeHostTest : public ::testing::Test
{
protected:
    // The host member already exists when this body runs. Filling the keys here is early enough
    // because the tools look them up at each call instead of copying them at construction.
    RemoteWakeHostTest()
    {
        relay.authority().trustInThisProcess();
        keys["req"] = requester.publicKey();
        keys["tgt"] = target.publicKey();
    }

    // Seconds, the unit of the issued and expires members. The cooldown record holds milliseconds
    // and takes clock.wallMs() directly.
    std::int64_t now() const { return clock.wallMs() / 1000; }

    // Called from the initialiser of `host`, so what it hands out must be declared before that
    // member. The two lookups replaced here read the fixture's state anew at each call, which is
    // how a test can change a setting or a key after the host was built.
    PowerHostTools tools()
    {
        PowerHostTools scripted = scriptedPowerTools(keys, settings);
        scripted.settings = [this] {
            // The hook runs before the value is read, so a change it makes is already seen by this
            // very read. Tests rely on that when they count to the second read and switch
            // something off there.
            if (onSettings)
                onSettings();
            return scripted_power::ready(settings);
        };
        scripted.powerPeerKey = [this](QString device) {
            // The hook has to come first for a second reason here: the next statement moves the
            // name away.
            if (onKey)
                onKey(device);
            return scripted_power::keyOf(keys, std::move(device));
        };
        return scripted;
    }

    // Inspects the target anew at each call, so a moved address shows up in the next offer and
    // permission alike and the two keep agreeing with each other.
    QString configuration() { return jsonMemberText(runTask(NativeWakeInspector(targetMachine.sources()).inspect()), "configuration"); }

    // The target's signed permission of `generation`.
    Json permission(std::int64_t generation = 1, bool enabled = true, const QString &device = "tgt")
    {
        // The device stands at both ends of this record, unlike an offer, which goes from the
        // device to "req". It lasts 3600 s, long enough that advancing the clock by some seconds
        // in a test does not end it.
        return target.sign(resourceResult(
            device, device, wakePermission(device, generation, configuration(), enabled, now() + 3600), now()));
    }

    // A complete offer the host accepts: its 60 s of life stay under the 65 s limit that the
    // refusal cases probe with 66. The signer is the `target` key whatever the device, so another
    // device name also needs that key in `keys`.
    Json offer(const QString &device = "tgt", const std::function<void(Json &)> &change = {})
    {
        const Json interfaces = runTask(NativeWakeInspector(targetMachine.sources()).inspect()).at("interfaces");
        Json record = resourceResult(device, "req",
                                     Json{{"kind", "wake-offer"},
                                          {"protocol", 1},
                                          {"network", "net1"},
                                          {"target", device.toStdString()},
                                          {"requester", "req"},
                                          {"requester_key", requester.publicKey().toStdString()},
                                          {"expires", now() + 60},
                                          {"configuration", configuration().toStdString()},
                                          {"interfaces", interfaces}},
                                     now(), "offer-0123456789abcdef");
        // The change is made before signing. The altered offer therefore carries a valid
        // signature, and its refusal comes from what it says and not from a signature that no
        // longer fits.
        if (change)
            change(record);
        return target.sign(record);
    }

    // The requester's intent of `action` to the mediator, and its signed form.
    std::pair<Json, Json> intent(const QString &action, const Json &value, const QString &id = "intent-000000000001")
    {
        // The host is given this body beside its signed form, so both must come from the same
        // object. The default id serves repeated configure and routes calls, with different values
        // too; reservations and signals pass an id of their own.
        const Json body = desktopIntent(QStringLiteral("req"), QStringLiteral("med"), id, action, value, now());
        return {body, requester.sign(body)};
    }

    Json configure(const QString &device = "tgt", std::int64_t generation = 1)
    {
        // The offer and the permission must name the same device and the same configuration; both
        // helpers take the latter from the target machine.
        const Json value{{"offer", offer(device)}, {"policy", permission(generation, true, device)}};
        const auto [body, signedIntent] = intent("power.configure", value);
        return runTask(host.configure(value, body, signedIntent));
    }

    // Builds exactly the four members a reservation may have. Either what configure() returned or
    // an entry of routes() can be passed, since both carry the profile and its current revision.
    Json reserveValue(const Json &configured, const QString &signalId, std::int64_t generation = 1)
    {
        return Json{{"profile", configured.at("profile")},
                    {"revision", configured.at("revision")},
                    {"signal_id", signalId.toStdString()},
                    {"policy", permission(generation)}};
    }

    Json reserve(const Json &value)
    {
        // The id is fresh for each call: the first is "reserve-000000000001". Repeating a
        // reservation in a test thus means the same value under a new intent, not the same intent
        // sent again.
        const auto [body, signedIntent] = intent("power.reserve", value, "reserve-" + QString::number(++reserves).rightJustified(12, u'0'));
        return runTask(host.reserve(value, body, signedIntent));
    }

    // The signal id doubles as the id of the intent, which is what ties the signal to the
    // reservation made for it.
    Json signal(const Json &configured, const QString &signalId, std::int64_t shift = 0)
    {
        const Json value{{"profile", configured.at("profile")}, {"revision", configured.at("revision")}};
        // Taken by value because a shift edits the body and replaces its signature.
        auto [body, signedIntent] = intent("power.signal", value, signalId);
        // A shift yields a second, correctly signed request that has the id of the first but
        // another issue time.
        if (shift != 0) {
            body["issued"] = body.at("issued").get<std::int64_t>() + shift;
            signedIntent = requester.sign(body);
        }
        return runTask(host.signal(value, body, signedIntent));
    }

    // Unwraps the list of profiles the host shows to "req"; the intent's value is an empty object.
    Json routes()
    {
        const auto [body, signedIntent] = intent("power.routes", Json::object());
        return runTask(host.routes(body, signedIntent)).at("profiles");
    }

    // Opened anew for the scope the host has at this moment, so after the link moves it reads
    // another set of records. Tests that need a particular scope build their journal from its
    // names instead.
    VaultWakeJournal journal() { return VaultWakeJournal(mediator.link.deviceVault(), host.scope()); }

    // Members are built in this order and destroyed in reverse: the relay needs the clock, the
    // mediator needs both, and the host near the end needs the machines, maps and hooks above it.
    ManualClock clock;
    RelayDouble relay{clock};
    Control mediator{relay, clock, QStringLiteral("med")};
    WakeMachine mediatorMachine{"192.168.1.10", "02:00:00:00:00:10"};
    WakeMachine targetMachine{"192.168.1.20", targetMac};
    TestDeviceKey target{'t'};
    TestDeviceKey requester{'r'};
    std::map<QString, QString> keys;
    // Mediation for others is on, while "wake_enabled", the mediator's own wake, is left unset.
    // The owner permission tests start from that and switch it on themselves.
    Json settings{{"wake_mediator", true}};
    // Run whenever the host reads its wake settings or looks a device's key up.
    std::function<void()> onSettings;
    // Gets the device whose key is wanted. Hooks filter on it before counting, because one
    // operation looks up the requester's key and the target's.
    std::function<void(const QString &)> onKey;
    // A vault write a hook started.
    std::optional<RunningTask<void>> pendingEdit;
    // Declared after what its tools capture, so that it is destroyed before the hooks and maps
    // they point to.
    RemoteWakeHost host{wakeHostLink(mediator.link), tools(), mediatorMachine.system()};
    int reserves = 0;
};

TEST_F(RemoteWakeHostTest, ConfiguresAProfileThatTheRequesterSeesAndSignals)
{
    const Json configured = configure();
    // The profile's name is derived from network, target and method alone. Configuring the same
    // target again therefore reaches the same record instead of adding a second one.
    const QString profile = wakeDigest(Json::array({"net1", "tgt", "wol"}));
    EXPECT_EQ(configured.at("profile"), profile.toStdString());
    EXPECT_EQ(configured.at("target_key"), target.publicKey().toStdString());
    EXPECT_EQ(configured.at("configuration"), configuration().toStdString());
    EXPECT_EQ(configured.at("configured"), true);
    const Json record = runTask(journal().read("profile-" + profile));
    EXPECT_EQ(record.at("pair"), (Json{{"interface", "eth0"},
                                       {"address", "192.168.1.10"},
                                       {"mask", "255.255.255.0"},
                                       {"target_address", "192.168.1.20"},
                                       {"target_mac", targetMac.toStdString()}}));
    // The requester's key is stored beside its id. A later request is held against this key, so a
    // device that returns under the same id with another key is not let in.
    EXPECT_EQ(record.at("allowed"), (Json{{"req", requester.publicKey().toStdString()}}));

    // The same configuration again keeps its revision.
    EXPECT_EQ(configure().at("revision"), configured.at("revision"));
    const Json listed = routes();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("revision"), configured.at("revision"));
    EXPECT_EQ(listed[0].at("cooldown_seconds"), 0);

    const QString signalId = "signal-id-000000000001";
    // A reservation made at time t ends at t + 40 s; the reply carries that end so that the
    // requester knows how long it may wait with the signal.
    const Json reserved = reserve(reserveValue(configured, signalId));
    EXPECT_EQ(reserved, (Json{{"reserved", true}, {"signal_id", signalId.toStdString()}, {"expires", now() + 40}}));
    // Accepting a signal says that it was sent. "ready" stays false, as nothing here has seen the
    // target come up.
    EXPECT_EQ(signal(configured, signalId), (Json{{"state", "signal_accepted"}, {"signal_confirmed", true}, {"ready", false}}));
    const QList<RecordingDatagrams::Sent> sent = mediatorMachine.datagrams.sent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].local, "192.168.1.10");
    EXPECT_EQ(sent[0].destination, "192.168.1.255");
    EXPECT_EQ(sent[0].port, 9);
    // A magic packet is six bytes of 0xFF followed by the six-byte MAC sixteen times: 6 + 16 * 6 =
    // 102.
    EXPECT_EQ(sent[0].datagram.size(), 102);
    // The signal starts a rest of 15 s; the reservation's 40 s no longer count once it is used up.
    EXPECT_EQ(routes()[0].at("cooldown_seconds"), 15);
}

// One reservation keeps the profile busy for other signal ids until it ends, even if its own
// signal is never sent.
TEST_F(RemoteWakeHostTest, AReservationIsHeldForItsSignalAlone)
{
    const Json configured = configure();
    const Json first = reserve(reserveValue(configured, "signal-id-000000000001"));
    clock.advance(10s);
    // Ten seconds later the same signal id gets the first answer back, with its old end. Repeating
    // a reservation does not extend it, so a requester cannot hold the profile by asking over and
    // over.
    EXPECT_EQ(reserve(reserveValue(configured, "signal-id-000000000001")), first);
    // Routes report the reservation as waiting time: 40 s given less the 10 s gone by.
    EXPECT_EQ(routes()[0].at("cooldown_seconds"), 30);
    EXPECT_EQ(failureMessage([&] { reserve(reserveValue(configured, "signal-id-000000000002")); }), "wake_reservation_busy");
    EXPECT_EQ(failureMessage([&] { signal(configured, "signal-id-000000000002"); }), "wake_reservation_required");
    // 10 + 31 = 41 s after the first reservation, one second past its end, so the next signal id
    // can take the profile.
    clock.advance(31s);
    EXPECT_EQ(reserve(reserveValue(configured, "signal-id-000000000002")).at("expires"), now() + 40);
    EXPECT_TRUE(mediatorMachine.datagrams.sent().isEmpty());
}

// Covers the two guards against waking twice: the record of a signal's id and the rest of the
// profile after a send.
TEST_F(RemoteWakeHostTest, ASignalIsSentOnceAndRestsTheProfile)
{
    const Json configured = configure();
    reserve(reserveValue(configured, "signal-id-000000000001"));
    const Json sent = signal(configured, "signal-id-000000000001");
    // The same signed request only reports; another one with its id is refused.
    EXPECT_EQ(signal(configured, "signal-id-000000000001"), sent);
    // One second added to the issue time makes another request of it. The id is taken by the
    // first, so the host refuses instead of sending or repeating the earlier answer.
    EXPECT_EQ(failureMessage([&] { signal(configured, "signal-id-000000000001", 1); }), "wake_request_changed");
    EXPECT_EQ(mediatorMachine.datagrams.sent().size(), 1);

    // During the rest even the reservation is refused, before a signal is tried. At exactly 15 s,
    // after the advance below, it is granted again.
    EXPECT_EQ(failureMessage([&] { reserve(reserveValue(configured, "signal-id-000000000002")); }), "wake_cooldown");
    clock.advance(15s);
    reserve(reserveValue(configured, "signal-id-000000000002"));
    // A signal inside the rest of an earlier one is refused even with its reservation.
    runTask(journal().write("cooldown-" + configured.at("profile").get<QString>(), Json{{"time", clock.wallMs() - 1000}}));
    // Only a cooldown record written behind the host's back gets this far, since reserve would
    // have refused. The text names the whole rest of 15 s although one second of it is over, so it
    // is not a count of what is left.
    EXPECT_EQ(failureMessage([&] { signal(configured, "signal-id-000000000002"); }), "Подождите15сек перед следующим сигналом");
    EXPECT_EQ(mediatorMachine.datagrams.sent().size(), 1);
}

// The calculation is static and takes the two stored records and the time in milliseconds, so its
// rounding can be tried without a vault or a clock.
TEST(RemoteWakeHostCooldownTest, CountsTheRestAndTheReservation)
{
    const qint64 signalled = 1'700'000'000'000;
    const Json cooldown{{"time", signalled}};
    EXPECT_EQ(RemoteWakeHost::cooldownSeconds(cooldown, Json::object(), signalled), 15);
    // 15000 - 14001 leaves 999 ms, which is rounded up to 1 s. Rounding down would report 0 while
    // a signal is still refused.
    EXPECT_EQ(RemoteWakeHost::cooldownSeconds(cooldown, Json::object(), signalled + 14001), 1);
    EXPECT_EQ(RemoteWakeHost::cooldownSeconds(cooldown, Json::object(), signalled + 15000), 0);
    // Long after the rest the result stays at 0 and does not turn negative.
    EXPECT_EQ(RemoteWakeHost::cooldownSeconds(cooldown, Json::object(), signalled + 60000), 0);
    // The reservation's end is in seconds while the cooldown's time is in milliseconds, hence the
    // division: the end lies 40 s after `signalled`, and 40 is the wait.
    const Json reserved{{"reservation", {{"key", "k"}, {"signal_id", "s"}, {"expires", signalled / 1000 + 40}}}};
    // A null record stands for a profile that has not sent a signal yet; only the reservation
    // counts then.
    EXPECT_EQ(RemoteWakeHost::cooldownSeconds(Json(), reserved, signalled), 40);
    EXPECT_EQ(RemoteWakeHost::cooldownSeconds(Json(), Json::object(), signalled), 0);
}

// A reservation may bring a permission newer than the one configured. The host refuses that call
// yet records the change under a new revision, so the requester has to fetch the revision and ask
// again.
TEST_F(RemoteWakeHostTest, ANewerPermissionRotatesTheRevision)
{
    const Json configured = configure();
    EXPECT_EQ(failureMessage([&] { reserve(reserveValue(configured, "signal-id-000000000001", 2)); }),
              "Разрешение изменилось. Повторите проверку");
    const Json listed = routes();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_NE(listed[0].at("revision"), configured.at("revision"));
    // Repeating the request with the listed revision succeeds, since the stored generation is now
    // 2 as well.
    EXPECT_EQ(reserve(reserveValue(listed[0], "signal-id-000000000001", 2)).at("reserved"), true);
    // Once generation 2 is known, a permission of generation 1 is refused although the target
    // signed it and it has not expired. Otherwise an old consent could be brought back after the
    // target replaced it.
    EXPECT_EQ(failureMessage([&] { reserve(reserveValue(listed[0], "signal-id-000000000001", 1)); }),
              "wake_permission_stale");
}

// Each case starts from a valid offer and permission and spoils one thing, so the expected failure
// also shows which check comes first.
TEST_F(RemoteWakeHostTest, RefusesOffersAndPermissionsThatDoNotHold)
{
    // The codes follow the stages of the check. wake_offer_invalid means the wrong shape of the
    // value or of the signed record, wake_offer_signature a foreign key, and wake_offer_expired a
    // result that does not fit this request: besides the times, that includes its kind, protocol,
    // network, target, requester and key.
    const struct
    {
        const char *name;
        // A function, so that the value is built only when its case comes up, from the clock and
        // the target machine as they are then.
        std::function<Json()> value;
        QString failure;
    } cases[] = {
        {"an offer body of 16385 characters",
         [&] {
             Json signedOffer = offer();
             // Replacing the body also spoils its signature. That the failure is still
             // wake_offer_invalid shows the length limit of 16384 is applied before the signature
             // is checked.
             signedOffer["body"] = std::string(16385, 'A');
             return Json{{"offer", signedOffer}, {"policy", permission()}};
         },
         "wake_offer_invalid"},
        {"a signed offer whose body is over 16384 characters",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["error"] = std::string(16384, 'x'); })}, {"policy", permission()}}; },
         "wake_offer_invalid"},
        {"an offer that expires more than 65 s ahead",
         [&] { return Json{{"offer", offer("tgt", [&](Json &r) { r["result"]["expires"] = now() + 66; })}, {"policy", permission()}}; },
         "wake_offer_expired"},
        {"an offer issued more than 65 s ago",
         [&] { return Json{{"offer", offer("tgt", [&](Json &r) { r["issued"] = now() - 66; })}, {"policy", permission()}}; },
         "wake_offer_expired"},
        {"an offer for another requester",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["target"] = "other"; })}, {"policy", permission()}}; },
         "wake_offer_invalid"},
        {"an offer naming another requester",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["result"]["requester"] = "other"; })}, {"policy", permission()}}; },
         "wake_offer_expired"},
        {"an offer naming another requester key",
         [&] {
             // A real key of another device, so the member has the right form and only its owner
             // is wrong.
             return Json{{"offer", offer("tgt", [](Json &r) { r["result"]["requester_key"] = TestDeviceKey('o').publicKey().toStdString(); })},
                         {"policy", permission()}};
         },
         "wake_offer_expired"},
        {"a result that is no offer",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["result"]["kind"] = "wake-permission"; })}, {"policy", permission()}}; },
         "wake_offer_expired"},
        {"an offer of another protocol",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["result"]["protocol"] = 2; })}, {"policy", permission()}}; },
         "wake_offer_expired"},
        {"an offer of another network",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["result"]["network"] = "net2"; })}, {"policy", permission()}}; },
         "wake_offer_expired"},
        {"an offer for another target than its signer",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["result"]["target"] = "other"; })}, {"policy", permission()}}; },
         "wake_offer_expired"},
        {"a permission for another configuration",
         [&] {
             // Well formed and signed by the target, but for a configuration other than the one in
             // the offer. The host answers as it does for a permission that is switched off: this
             // state of the target was not agreed to.
             const Json other = target.sign(resourceResult("tgt", "tgt", wakePermission("tgt", 1, QString(64, u'e'), true, now() + 3600), now()));
             return Json{{"offer", offer()}, {"policy", other}};
         },
         "Удалённый запуск выключен на целевом компьютере"},
        {"an offer signed by another key",
         [&] { return Json{{"offer", requester.sign(test::resourceResult("tgt", "req", Json::object(), now()))}, {"policy", permission()}}; },
         "wake_offer_signature"},
        {"a disabled permission", [&] { return Json{{"offer", offer()}, {"policy", permission(1, false)}}; },
         "Удалённый запуск выключен на целевом компьютере"},
        {"a third member", [&] { return Json{{"offer", offer()}, {"policy", permission()}, {"more", 1}}; }, "wake_offer_invalid"},
        {"a value that is no object", [&] { return Json::array({offer(), permission()}); }, "wake_offer_invalid"},
        {"an offer that is no object", [&] { return Json{{"offer", "offer"}, {"policy", permission()}}; }, "wake_offer_invalid"},
        {"a permission that is no object", [&] { return Json{{"offer", offer()}, {"policy", "policy"}}; }, "wake_offer_invalid"},
        {"an offer with a third member",
         [&] {
             Json signedOffer = offer();
             // The signature still fits the untouched body, so only the extra member beside the
             // two expected ones can be the cause.
             signedOffer["more"] = 1;
             return Json{{"offer", signedOffer}, {"policy", permission()}};
         },
         "wake_offer_invalid"},
        {"an offer whose signature is no text",
         [&] {
             Json signedOffer = offer();
             signedOffer["signature"] = 1;
             return Json{{"offer", signedOffer}, {"policy", permission()}};
         },
         "wake_offer_invalid"},
        {"an offer record with a twelfth member",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["more"] = 1; })}, {"policy", permission()}}; },
         "wake_offer_invalid"},
        {"an offer record of another version",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["version"] = 2; })}, {"policy", permission()}}; },
         "wake_offer_invalid"},
        {"a record that is no result",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["kind"] = "resource-request"; })}, {"policy", permission()}}; },
         "wake_offer_invalid"},
        {"a result that did not complete",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["state"] = "failed"; })}, {"policy", permission()}}; },
         "wake_offer_invalid"},
        {"an offer record of another network",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["network"] = "net2"; })}, {"policy", permission()}}; },
         "wake_offer_invalid"},
        {"an offer whose signer is no text",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["sender"] = 7; })}, {"policy", permission()}}; },
         "wake_offer_invalid"},
        {"an offer record whose result is no object",
         [&] { return Json{{"offer", offer("tgt", [](Json &r) { r["result"] = "offer"; })}, {"policy", permission()}}; },
         "wake_offer_invalid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Json value = c.value();
        // The intent is signed over the spoiled value itself. Signing a correct one here would
        // make the host fail on the mismatch and hide the check under test.
        const auto [body, signedIntent] = intent("power.configure", value);
        EXPECT_EQ(failureMessage([&] { runTask(host.configure(value, body, signedIntent)); }), c.failure);
    }

    targetMachine.setAddress("10.4.0.2");
    EXPECT_EQ(failureMessage([&] { configure(); }), "Устройства не имеют подходящего общего сетевого подключения");
}

// Alters the stored profile or the known key of the target and asks the three operations in turn.
// A profile that does not hold is missing from routes, is denied to reserve and gives signal a
// text of its own.
TEST_F(RemoteWakeHostTest, RoutesReservationsAndSignalsNeedTheProfileAsConfiguredForTheRequester)
{
    const Json configured = configure();
    const QString slot = "profile-" + configured.at("profile").get<QString>();
    // Kept to be written back after each case, so that one case's edit does not leak into the
    // next.
    const Json stored = runTask(journal().read(slot));
    const QString otherKey = TestDeviceKey('o').publicKey();
    const struct
    {
        const char *name;
        // Either member may be empty: `edit` changes the stored record, `arrange` what the host
        // knows from elsewhere.
        std::function<void(Json &record)> edit;
        std::function<void()> arrange;
        // Routes list a profile of any revision: the requester learns the current one there.
        bool listed;
    } cases[] = {
        {"a requester the profile does not allow", [&](Json &r) { r["allowed"]["req"] = otherKey.toStdString(); }, {}, false},
        {"a requester missing from the profile", [](Json &r) { r["allowed"] = Json::object(); }, {}, false},
        {"an older revision", [](Json &r) { r["revision"] = std::string(64, 'd'); }, {}, true},
        {"a profile of another network", [](Json &r) { r["network"] = "net2"; }, {}, false},
        {"a target whose key changed", {}, [&] { keys["tgt"] = otherKey; }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json record = stored;
        if (c.edit)
            c.edit(record);
        // Written even when the case has no edit, which then just puts the same record back.
        runTask(journal().write(slot, record));
        if (c.arrange)
            c.arrange();
        EXPECT_EQ(routes().size(), c.listed ? 1u : 0u);
        EXPECT_EQ(failureMessage([&] { reserve(reserveValue(configured, "signal-id-000000000001")); }), "wake_profile_denied");
        EXPECT_EQ(failureMessage([&] { signal(configured, "signal-id-000000000001"); }),
                  "Разрешение или настройки пробуждения изменились");
        keys["tgt"] = target.publicKey();
        runTask(journal().write(slot, stored));
    }
    // With record and key restored the profile is listed again, so the refusals above came from
    // the edits and not from damage left behind.
    EXPECT_EQ(routes().size(), 1u);

    // A profile this mediator never configured.
    Json unknown = configured;
    // 64 lower-case hex digits have the form of a profile name, so the request passes the check of
    // its shape and fails only when no record is found.
    unknown["profile"] = std::string(64, 'e');
    EXPECT_EQ(failureMessage([&] { reserve(reserveValue(unknown, "signal-id-000000000001")); }), "wake_profile_denied");
    EXPECT_EQ(failureMessage([&] { signal(unknown, "signal-id-000000000001"); }),
              "Разрешение или настройки пробуждения изменились");
    EXPECT_TRUE(mediatorMachine.datagrams.sent().isEmpty());
}

// The host wants exactly a profile and a revision, both as text.
TEST_F(RemoteWakeHostTest, ASignalOfAnotherShapeIsRefused)
{
    const Json configured = configure();
    const Json profile = configured.at("profile");
    const Json revision = configured.at("revision");
    // Besides a wrong count of members this tries 64 upper-case letters, which are hex digits but
    // not in the lower case of a digest, a revision that is a number, and an array holding the
    // right texts.
    for (const Json &value : {Json{{"profile", profile}, {"revision", revision}, {"more", 1}}, Json{{"profile", profile}},
                              Json{{"profile", std::string(64, 'A')}, {"revision", revision}},
                              Json{{"profile", profile}, {"revision", 1}}, Json::array({profile, revision})}) {
        // The intent belongs to the same odd value, so it matches and the shape alone is at fault.
        const auto [body, signedIntent] = intent("power.signal", value, "signal-id-000000000001");
        EXPECT_EQ(failureMessage([&] { runTask(host.signal(value, body, signedIntent)); }), "wake_profile_invalid") << value.dump();
    }
    EXPECT_TRUE(mediatorMachine.datagrams.sent().isEmpty());
}

TEST_F(RemoteWakeHostTest, AReservationOfAnotherShapeOrOfADisabledProfileIsRefused)
{
    const Json configured = configure();
    const Json value = reserveValue(configured, "signal-id-000000000001");
    // Both helpers work on a copy, so each shape differs from the valid value in one member only.
    const auto without = [&](const char *key) {
        Json changed = value;
        changed.erase(key);
        return changed;
    };
    const auto with = [&](const char *key, const Json &member) {
        Json changed = value;
        changed[key] = member;
        return changed;
    };
    for (const Json &shape : {with("more", 1), without("policy"), with("policy", "policy"), with("profile", std::string(64, 'A')),
                              with("signal_id", "signal id"), Json::array({value})}) {
        EXPECT_EQ(failureMessage([&] { reserve(shape); }), "wake_reservation_invalid") << shape.dump();
    }

    // A permission the target signed as switched off.
    const QString slot = "profile-" + configured.at("profile").get<QString>();
    // The permission has the generation already stored and a valid signature, and differs only in
    // being switched off. The refusal has to come from that choice.
    EXPECT_EQ(failureMessage([&] { reserve(with("policy", permission(1, false))); }), RemoteWakeHost::targetDisabled);
    // Holds for a record without a reservation and for one where it is null. Either way the
    // refused request did not occupy the profile.
    EXPECT_TRUE(runTask(journal().read(slot)).value("reservation", Json()).is_null());
}

// The generation is checked when configuring too, not only when reserving.
TEST_F(RemoteWakeHostTest, AnOlderPermissionDoesNotConfigureOverANewerOne)
{
    const Json newer = configure("tgt", 2);
    EXPECT_EQ(failureMessage([&] { configure("tgt", 1); }), "wake_permission_stale");
    const QString slot = "profile-" + newer.at("profile").get<QString>();
    // The refused call must leave the newer generation in place, or a second attempt with the old
    // permission would pass.
    EXPECT_EQ(runTask(journal().read(slot)).at("policy_generation"), 2);
}

TEST_F(RemoteWakeHostTest, OnlyAMediatorServesOtherDevices)
{
    const Json configured = configure();
    // Switched off after a profile exists. The setting is read at each request, so earlier
    // profiles stop being served at once.
    settings["wake_mediator"] = false;
    // Configure has its own wording, while routes and reserve share the shorter one.
    EXPECT_EQ(failureMessage([&] { configure(); }), "На этом устройстве не разрешена передача сигнала пробуждения");
    EXPECT_EQ(failureMessage([&] { routes(); }), "Передача сигнала не разрешена");
    EXPECT_EQ(failureMessage([&] { reserve(reserveValue(configured, "signal-id-000000000001")); }),
              "Передача сигнала не разрешена");
}

TEST_F(RemoteWakeHostTest, AMediatorSignedOutOrNoLongerTrustedServesNothing)
{
    const Json configured = configure();
    const QString slot = "profile-" + configured.at("profile").get<QString>();
    for (const NetworkLink::TestState &state : {NetworkLink::TestState{.signedIn = false}, NetworkLink::TestState{.trusted = false}}) {
        // Each state breaks one condition, and both lead to the same failure for configure and
        // reserve.
        mediator.link.setStateForTest(state);
        EXPECT_EQ(failureMessage([&] { configure(); }), RemoteWakeHost::accountChanged);
        EXPECT_EQ(failureMessage([&] { reserve(reserveValue(configured, "signal-id-000000000001")); }),
                  RemoteWakeHost::accountChanged);
        // Both conditions are restored before the next round, so that each refusal has a single
        // cause, and before the journal is read below.
        mediator.link.setStateForTest({.signedIn = true, .trusted = true});
    }
    EXPECT_TRUE(runTask(journal().read(slot)).value("reservation", Json()).is_null());
}

// The account's device list can withdraw a requester whose paired key is still known: being
// revoked and being untrusted each suffice.
TEST_F(RemoteWakeHostTest, ARevokedRequesterIsRefused)
{
    const Json configured = configure();
    mediator.link.setStateForTest({.devices = JsonArray{Json{{"id", "req"}, {"revoked", true}, {"trusted", true}}}});
    EXPECT_EQ(failureMessage([&] { reserve(reserveValue(configured, "signal-id-000000000001")); }),
              "Разрешение устройства отозвано");
    mediator.link.setStateForTest({.devices = JsonArray{Json{{"id", "req"}, {"revoked", false}, {"trusted", false}}}});
    EXPECT_EQ(failureMessage([&] { configure(); }), "Разрешение устройства отозвано");
    // A device the list does not name passes on its paired key.
    mediator.link.setStateForTest({.devices = JsonArray{Json{{"id", "other"}, {"revoked", true}}}});
    EXPECT_EQ(reserve(reserveValue(configured, "signal-id-000000000001")).at("reserved"), true);
}

TEST_F(RemoteWakeHostTest, AnAmtProfileFailsInItsAdapter)
{
    const Json configured = configure();
    // Reserved while the profile still uses the network method; the edit below keeps the
    // reservation and changes only how the signal would be sent.
    reserve(reserveValue(configured, "signal-id-000000000001"));
    const QString slot = "profile-" + configured.at("profile").get<QString>();
    Json record = runTask(journal().read(slot));
    record["method"] = "amt";
    // Both the method and these settings are needed to reach the adapter. The later cases with
    // only one of them end in the failure for an unsupported method.
    record["amt"] = Json{{"host", "192.168.1.20"}};
    runTask(journal().write(slot, record));
    EXPECT_EQ(failureMessage([&] { signal(configured, "signal-id-000000000001"); }),
              "Защищённый адаптер AMT этой платформы недоступен");
    // The failing adapter must not lead to a broadcast instead.
    EXPECT_TRUE(mediatorMachine.datagrams.sent().isEmpty());
}

TEST_F(RemoteWakeHostTest, TheSixtyFifthTargetIsRefusedAfterItsProfileIsWritten)
{
    for (int n = 0; n < 64; ++n) {
        const QString device = QStringLiteral("tgt%1").arg(n);
        // These devices are one machine under many names: offers are signed with the `target` key,
        // so each name has to be known under it.
        keys[device] = target.publicKey();
        configure(device);
    }
    keys["tgt64"] = target.publicKey();
    // The limit is applied to the index, which comes after the profile's own record. The call
    // therefore fails but leaves that record behind, as the next two checks show.
    EXPECT_EQ(failureMessage([&] { configure("tgt64"); }), "Достигнут предел настроенных целей");
    const QString lastProfile = wakeDigest(Json::array({"net1", "tgt64", "wol"}));
    EXPECT_TRUE(runTask(journal().read("profile-" + lastProfile)).is_object());
    EXPECT_EQ(runTask(journal().read("configured-profiles-v2")).at("items").size(), 64u);
    // A target already in the index can still be configured when it is full, as this adds no
    // entry.
    EXPECT_EQ(configure("tgt3").at("target"), "tgt3");
}

QCoro::Task<> nextLoopTurn()
{
    // Shared with the timer's callback, so that the object lives until both the coroutine and the
    // callback are done with it.
    const auto turned = std::make_shared<Completion>();
    QTimer::singleShot(0, [turned] { turned->complete(); });
    co_await *turned;
}

// Runs `move` right after the `turns`-th vault operation begun from now on, before its caller
// goes on: it queues in the vault's exclusive section behind each of them in turn, holding its
// place for one turn of the event loop so that the caller's next operation queues behind it.
QCoro::Task<> moveAfterVaultTurns(DeviceVault vault, int turns, std::function<void()> move)
{
    const auto hold = []() -> QCoro::Task<> {
        QCoro::Task<> turning = nextLoopTurn();
        co_await std::move(turning);
    };
    // Each round queues anew only after the one before has finished, so the caller's operations
    // and these holds alternate. With 2 turns the move comes after the caller's second operation
    // and ahead of its third.
    for (int turn = 0; turn < turns; ++turn) {
        QCoro::Task<> holding = vault.exclusive(hold);
        co_await std::move(holding);
    }
    // A coroutine lambda reads its captures from the lambda object, not from its own frame. As a
    // named local it outlives the awaited task below; a temporary inside the call might not.
    const auto moving = [move]() -> QCoro::Task<> {
        move();
        co_return;
    };
    // Moving inside the exclusive section means no vault operation is halfway through while the
    // link changes.
    QCoro::Task<> moved = vault.exclusive(moving);
    co_await std::move(moved);
}

// An operation that began as "med" in "net1" finds the link elsewhere when it comes to write. It
// has to fail as a changed account and leave the records of the new scope untouched.
TEST_F(RemoteWakeHostTest, AnOperationWhoseScopeMovedWritesNothingIntoTheNewScope)
{
    const QString profile = wakeDigest(Json::array({"net1", "tgt", "wol"}));
    const QString signalId = "signal-id-000000000001";
    const auto inNetwork2 = [this] { mediator.link.setStateForTest({.networkId = QStringLiteral("net2")}); };
    const auto asDevice2 = [this] { mediator.link.setStateForTest({.deviceId = QStringLiteral("med2")}); };
    // A reservation's value and intent, made before anything moves: making them runs the event loop.
    const auto reservation = [&, this] {
        const Json value = reserveValue(configure(), signalId);
        // A fixed id far from the counter used by reserve(), so the two cannot meet.
        const auto [body, signedIntent] = intent("power.reserve", value, "reserve-000000000099");
        return Json{{"value", value}, {"body", body}, {"signed", signedIntent}};
    };
    const auto reserved = [&, this] {
        const Json profileRoute = configure();
        reserve(reserveValue(profileRoute, signalId));
        return profileRoute;
    };
    const struct
    {
        const char *name;
        // The steps before the one under test, which run unmoved; what they give goes to `act`.
        std::function<Json()> before;
        // Must not run the event loop before the host's own work starts, or the counted turns
        // would go to the wrong operations. That is why the reservation's intent arrives ready
        // made.
        std::function<void(const Json &)> act;
        // The link moves right after this many vault operations, counted from the host's second
        // settings read (its last wait before its first vault operation) or from the act's start.
        int turns;
        bool fromSecondSettings;
        std::function<void()> move;
        // Together with `device` this names the scope the link ends up in, where the test then
        // looks for stray records.
        QString network;
        QString device;
    } cases[] = {
        {"configure, between writing the profile and reading the index", [] { return Json(); },
         [this](const Json &) { configure(); }, 2, true, inNetwork2, "net2", "med"},
        {"reserve, between reading the profile and writing it back", reservation,
         [this](const Json &asked) { runTask(host.reserve(asked.at("value"), asked.at("body"), asked.at("signed"))); }, 1,
         false, asDevice2, "net1", "med2"},
        {"signal, between reading its record and claiming it", reserved,
         [&, this](const Json &route) { signal(route, signalId); }, 2, false, inNetwork2, "net2", "med"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's move, so that `before` works in the starting scope again.
        mediator.link.setStateForTest({.deviceId = QStringLiteral("med"), .networkId = QStringLiteral("net1")});
        const Json route = c.before();
        // Declared per case and finished below, so that a mover does not outlive its case.
        std::optional<RunningTask<void>> mover;
        const auto startMover = [&] { mover.emplace(moveAfterVaultTurns(mediator.link.deviceVault(), c.turns, c.move)); };
        int reads = 0;
        if (c.fromSecondSettings) {
            // Configure waits on other things before it touches the vault. Starting the count at
            // its second settings read lines the turns up with its vault operations.
            onSettings = [&] {
                if (++reads == 2)
                    startMover();
            };
        } else {
            startMover();
        }
        EXPECT_EQ(failureMessage([&] { c.act(route); }), RemoteWakeHost::accountChanged);
        // The hook refers to this round's counter and mover and must be gone before they are.
        onSettings = nullptr;
        // Shows that the move really took place; without it the failure above could have another
        // cause.
        ASSERT_TRUE(mover && mover->finish());
        const VaultWakeJournal moved(mediator.link.deviceVault(),
                                     wakeScope(mediator.link.relayBaseUrl().toString(), c.network, c.device));
        // Named with "net1", the network the request was made in. A host that kept its names but
        // wrote through the moved link would leave a record under just this name.
        const QString signalSlot = "signal-" + wakeDigest(Json::array({"net1", "req", signalId.toStdString()}));
        for (const QString &slot : {"profile-" + profile, QStringLiteral("configured-profiles-v2"), "cooldown-" + profile, signalSlot})
            EXPECT_TRUE(runTask(moved.read(slot)).is_null()) << slot.toStdString();
    }
    EXPECT_TRUE(mediatorMachine.datagrams.sent().isEmpty());
}


// Changes the profile record of a configured route.
void editProfile(const VaultWakeJournal &journal, const Json &route, const std::function<void(Json &)> &change)
{
    const QString slot = "profile-" + route.at("profile").get<QString>();
    // Reads and writes in two separate steps with nothing held between them, so it may be used
    // only while the host is idle.
    Json record = runTask(journal.read(slot));
    change(record);
    runTask(journal.write(slot, record));
}

// The first cases change something between reserving and signalling. The later ones do so during
// the signal itself, after its first checks passed, which proves that the host checks again right
// before it sends.
TEST_F(RemoteWakeHostTest, ASignalIsRefusedUnlessItsProfileAndPathStillHold)
{
    // Each case starts from a configured route reserved for its own signal, after the last rest.
    const auto armed = [this](const QString &signalId) {
        // A refused signal leaves its reservation standing for 40 s, so 41 s are needed before
        // another id can be reserved. The cases also rely on configure() to replace what the
        // previous one edited in the profile.
        clock.advance(41s);
        const Json route = configure();
        reserve(reserveValue(route, signalId));
        return route;
    };
    const QString otherKey = TestDeviceKey('o').publicKey();
    // Kept because cases move the mediator and each round ends by putting it back.
    const QString mediatorAddress = mediatorMachine.address();
    // Another host of the mediator's own network.
    const QString movedMediatorAddress = mediatorAddress.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".11");
    // Used by both cases that change a key. Each sets it to 0 when arranged, so the count begins
    // with the signal and leaves out the lookups made while reserving.
    int lookups = 0;
    // Changes the route's profile in the vault ahead of the host's second read of it.
    const auto changedBeforeSend = [this](const std::function<void(Json &)> &change) {
        return [this, change](const Json &route) {
            const QString slot = "profile-" + route.at("profile").get<QString>();
            // Read and changed now, because the hook runs inside the host's own operation and can
            // only start a write, not wait for the vault.
            Json changed = runTask(journal().read(slot));
            change(changed);
            int reads = 0;
            // The counter is held by value in the hook, as this function has returned long before
            // the host reads its settings.
            onSettings = [this, slot, changed, reads]() mutable {
                // The first read passes with the old profile. At the second the write is queued in
                // the vault ahead of the host's next read of the record, which then finds the
                // changed one.
                if (++reads == 2)
                    pendingEdit.emplace(journal().write(slot, changed));
            };
        };
    };
    const struct
    {
        const char *name;
        std::function<void(const Json &route)> arrange;
        QString failure;
    } cases[] = {
        {"a disabled profile", [&](const Json &route) { editProfile(journal(), route, [](Json &r) { r["disabled"] = true; }); },
         "Разрешение цели отключено или устарело"},
        {"a permission past its end",
         [&](const Json &route) { editProfile(journal(), route, [&](Json &r) { r["policy_until"] = now() - 1; }); },
         "Разрешение цели отключено или устарело"},
        {"a mediator that moved to another address", [&](const Json &) { mediatorMachine.setAddress(movedMediatorAddress); },
         "Сеть посредника изменилась. Повторите проверку"},
        {"a mediator that left its network", [&](const Json &) { mediatorMachine.setAddress(QString()); },
         "Сеть посредника изменилась. Повторите проверку"},
        {"an unknown method", [&](const Json &route) { editProfile(journal(), route, [](Json &r) { r["method"] = "bluetooth"; }); },
         "Неподдерживаемый механизм пробуждения"},
        {"an unknown method with AMT settings",
         [&](const Json &route) {
             // AMT settings do not select AMT by themselves: with an unknown method the profile is
             // refused as unsupported.
             editProfile(journal(), route, [](Json &r) {
                 r["method"] = "bluetooth";
                 r["amt"] = Json{{"host", "192.168.1.20"}};
             });
         },
         "Неподдерживаемый механизм пробуждения"},
        {"an AMT profile without its settings",
         [&](const Json &route) { editProfile(journal(), route, [](Json &r) { r["method"] = "amt"; }); },
         "Неподдерживаемый механизм пробуждения"},
        {"a profile whose mediator path is on another interface",
         [&](const Json &route) { editProfile(journal(), route, [](Json &r) { r["pair"]["interface"] = "eth9"; }); },
         "Сеть посредника изменилась. Повторите проверку"},
        {"a profile whose mediator path has another mask",
         [&](const Json &route) { editProfile(journal(), route, [](Json &r) { r["pair"]["mask"] = "255.255.0.0"; }); },
         "Сеть посредника изменилась. Повторите проверку"},
        {"a profile that lost its reservation",
         [&](const Json &route) { editProfile(journal(), route, [](Json &r) { r["reservation"] = nullptr; }); },
         "wake_reservation_required"},
        {"a reservation for another requester key",
         [&](const Json &route) { editProfile(journal(), route, [&](Json &r) { r["reservation"]["key"] = otherKey.toStdString(); }); },
         "wake_reservation_required"},
        {"a reservation past its end",
         [&](const Json &route) { editProfile(journal(), route, [&](Json &r) { r["reservation"]["expires"] = now() - 1; }); },
         "wake_reservation_required"},
        {"mediation switched off before the send",
         [&](const Json &) {
             int reads = 0;
             onSettings = [this, reads]() mutable {
                 // The first read admits the request; the second must notice that mediation was
                 // switched off since.
                 if (++reads == 2)
                     settings["wake_mediator"] = false;
             };
         },
         "Разрешения устройства изменились"},
        {"a target whose key changed before the send",
         [&](const Json &) {
             lookups = 0;
             onKey = [&](const QString &device) {
                 // At the first lookup the key still matches the profile. It changes at the
                 // second, so only a repeated check can catch it.
                 if (device == "tgt" && ++lookups == 2)
                     keys["tgt"] = otherKey;
             };
         },
         "Разрешения устройства изменились"},
        {"a requester whose key changed before the send",
         [&](const Json &) {
             lookups = 0;
             onKey = [&](const QString &device) {
                 if (device == "req" && ++lookups == 2)
                     keys["req"] = otherKey;
             };
         },
         "Разрешения устройства изменились"},
        {"a profile disabled before the send", changedBeforeSend([](Json &r) { r["disabled"] = true; }),
         "Настройка или разрешение изменились до отправки сигнала"},
        {"a profile of another revision before the send",
         changedBeforeSend([](Json &r) { r["revision"] = std::string(64, 'd'); }),
         "Настройка или разрешение изменились до отправки сигнала"},
        {"a profile for another target key before the send",
         changedBeforeSend([&](Json &r) { r["target_key"] = otherKey.toStdString(); }),
         "Настройка или разрешение изменились до отправки сигнала"},
        {"a profile of another permission generation before the send",
         changedBeforeSend([](Json &r) { r["policy_generation"] = 0; }),
         "Настройка или разрешение изменились до отправки сигнала"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The first is "signal-id-000000000001". A new id for each case keeps a record of an
        // earlier signal from answering for this one.
        const QString signalId = QStringLiteral("signal-id-%1").arg(++n, 12, 10, QLatin1Char('0'));
        // Configured and reserved before the case is arranged; the change must meet a profile that
        // was ready to be signalled.
        const Json route = armed(signalId);
        c.arrange(route);
        EXPECT_EQ(failureMessage([&] { signal(route, signalId); }), c.failure);
        // The write a hook started may still be on its way when the signal fails. Left unfinished,
        // it could land in the next case's profile.
        if (pendingEdit) {
            ASSERT_TRUE(pendingEdit->finish());
        }
        pendingEdit.reset();
        // The hooks go before anything else runs, since arming the next case reads the settings
        // and keys as well.
        onSettings = nullptr;
        onKey = nullptr;
        settings["wake_mediator"] = true;
        keys["tgt"] = target.publicKey();
        keys["req"] = requester.publicKey();
        mediatorMachine.setAddress(mediatorAddress);
    }

    // An intent that expired while its reservation still holds.
    const QString signalId = "signal-id-000000000099";
    clock.advance(41s);
    const Json route = configure();
    const Json value{{"profile", route.at("profile")}, {"revision", route.at("revision")}};
    // Signed before the clock moves on, so its issue time stays behind. The reservation follows 30
    // s later and holds for 40 s; when the signal comes 11 s after that, 29 s of the reservation
    // remain but the intent is 41 s old.
    const auto [body, signedIntent] = intent("power.signal", value, signalId);
    clock.advance(30s);
    reserve(reserveValue(route, signalId));
    clock.advance(11s);
    EXPECT_EQ(failureMessage([&] { runTask(host.signal(value, body, signedIntent)); }), "wake_request_expired");
    EXPECT_TRUE(mediatorMachine.datagrams.sent().isEmpty());
}

TEST_F(RemoteWakeHostTest, AConfigurationOrReservationStopsWhenTheTargetChanged)
{
    // The mediator setting or a key that changes while configure checks its offer.
    int reads = 0;
    onSettings = [&] {
        // Configure reads the setting once to admit the request and again after checking the
        // offer. The change falls between the two, so the second read has to stop it.
        if (++reads == 2)
            settings["wake_mediator"] = false;
    };
    EXPECT_EQ(failureMessage([&] { configure(); }), "Разрешения устройства изменились");
    onSettings = nullptr;
    settings["wake_mediator"] = true;
    int lookups = 0;
    onKey = [&](const QString &device) {
        // The key matched when the intent was first looked at; storing the profile for it now
        // would admit a key the device no longer has.
        if (device == "req" && ++lookups == 2)
            keys["req"] = TestDeviceKey('o').publicKey();
    };
    EXPECT_EQ(failureMessage([&] { configure(); }), "Разрешения устройства изменились");
    onKey = nullptr;
    keys["req"] = requester.publicKey();
    lookups = 0;
    onKey = [&](const QString &device) {
        if (device == "tgt" && ++lookups == 2)
            keys["tgt"] = TestDeviceKey('o').publicKey();
    };
    EXPECT_EQ(failureMessage([&] { configure(); }), "Разрешения устройства изменились");
    onKey = nullptr;
    keys["tgt"] = target.publicKey();
    // None of the three stopped attempts has entered the target in the index.
    EXPECT_TRUE(runTask(journal().read("configured-profiles-v2")).is_null());

    // A profile configured for another state of the target is not reserved on a permission of
    // the same generation; an AMT profile takes a newer one.
    const Json route = configure();
    // The edited profile claims another configuration than the one the permission was signed for,
    // while both have generation 1. With equal generations neither can count as the newer, so the
    // host asks for the target to be checked again.
    editProfile(journal(), route, [](Json &r) { r["configuration"] = std::string(64, 'e'); });
    EXPECT_EQ(failureMessage([&] { reserve(reserveValue(route, "signal-id-000000000001")); }),
              "Настройка целевого компьютера изменилась. Повторите проверку.");
    // The changed configuration from the edit above is still there, so AMT alone does not excuse a
    // mismatch within one generation.
    editProfile(journal(), route, [](Json &r) { r["method"] = "amt"; });
    EXPECT_EQ(failureMessage([&] { reserve(reserveValue(route, "signal-id-000000000001")); }),
              "Настройка целевого компьютера изменилась. Повторите проверку.");
    // Generation 2 is taken, and the refusal now only tells the requester that the revision has
    // changed, as for other profiles.
    EXPECT_EQ(failureMessage([&] { reserve(reserveValue(route, "signal-id-000000000001", 2)); }),
              "Разрешение изменилось. Повторите проверку");
}

// The owner permission of the mediator itself, published to the relay double.
class OwnerPermissionTest : public RemoteWakeHostTest
{
protected:
    // The slot that journal().update() changes without being given a name.
    Json record() { return runTask(journal().read("owner-permission-v2")); }
    // The key of the mediator's own vault, because this permission is signed by the mediator
    // itself and not by a key of the test.
    QString ownKey() { return runTask(mediator.link.deviceVault().publicKey()); }

    RelayWakePermissions permissions{relay};
};

// Without an earlier choice, wake being off needs no statement to the relay. Once there is a
// record, switching off is signed and posted like switching on.
TEST_F(OwnerPermissionTest, NothingIsSignedWhileWakeIsOffAndUnrecorded)
{
    EXPECT_FALSE(runTask(host.publishPermission()));
    EXPECT_TRUE(record().is_null());
    EXPECT_EQ(permissions.posts(), 0);
}

TEST_F(OwnerPermissionTest, PublishesOnceForConcurrentCallersAndRenewsInItsLastDay)
{
    settings["wake_enabled"] = true;
    // Both tasks are started before either is waited for, so the second meets a publication in
    // progress and has to share its result instead of posting again.
    QCoro::Task<bool> first = host.publishPermission();
    QCoro::Task<bool> second = host.publishPermission();
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_TRUE(runTask(std::move(second)));
    EXPECT_EQ(permissions.posts(), 1);
    const Json saved = record();
    EXPECT_EQ(saved.at("generation"), 1);
    EXPECT_EQ(saved.at("pending"), false);
    const Json posted = permissions.permission("med");
    // The relay gets the very record that was saved, so it can be posted again later without
    // signing anew.
    EXPECT_EQ(posted, saved.at("signed"));
    const Json verified = verifyWakePermission(posted, ownKey(), "net1", "med", now());
    EXPECT_EQ(verified.at("enabled"), true);
    // 604800 s are seven days.
    EXPECT_EQ(verified.at("expires"), now() + 604800);
    EXPECT_EQ(verified.at("configuration"), jsonMemberText(runTask(NativeWakeInspector(mediatorMachine.sources()).inspect()), "configuration").toStdString());

    // Leaves exactly 86400 s, one day. That is not yet the last day, so the saved permission
    // stands and nothing is posted; one second more below brings the renewal.
    clock.advance(std::chrono::seconds(604800 - 86400));
    EXPECT_TRUE(runTask(host.publishPermission()));
    EXPECT_EQ(record(), saved);
    EXPECT_EQ(permissions.posts(), 1);

    clock.advance(1s);
    EXPECT_TRUE(runTask(host.publishPermission()));
    const Json renewed = record();
    // A renewal states the same choice for the same configuration, so the generation stays. Only
    // the expiry and the record's id are new.
    EXPECT_EQ(renewed.at("generation"), 1);
    EXPECT_NE(renewed.at("signed"), saved.at("signed"));
    EXPECT_EQ(renewed.at("expires"), now() + 604800);
    const Json renewedResult = decodeRecordBody(renewed.at("signed"));
    EXPECT_NE(renewedResult.at("id"), decodeRecordBody(saved.at("signed")).at("id"));
    EXPECT_EQ(permissions.posts(), 2);
}

TEST_F(OwnerPermissionTest, ANewConfigurationOrChoiceRaisesTheGeneration)
{
    settings["wake_enabled"] = true;
    EXPECT_TRUE(runTask(host.publishPermission()));
    // The address is part of what was agreed to, so moving it makes a new permission of generation
    // 2 necessary.
    mediatorMachine.setAddress("192.168.1.11");
    EXPECT_TRUE(runTask(host.publishPermission()));
    EXPECT_EQ(record().at("generation"), 2);

    // Signs and posts by itself, with no separate publication needed. The choice comes from the
    // argument, as the "wake_enabled" setting is still true here.
    runTask(host.setOwnerPermission(false));
    const Json off = record();
    EXPECT_EQ(off.at("generation"), 3);
    EXPECT_EQ(off.at("pending"), false);
    // Switching off is a signed permission as well, with a higher generation, so that it
    // supersedes the earlier consent.
    EXPECT_EQ(verifyWakePermission(off.at("signed"), ownKey(), "net1", "med", now()).at("enabled"), false);
    EXPECT_EQ(permissions.posts(), 3);
}

TEST_F(OwnerPermissionTest, ASaveRefusedOrOfAnotherGenerationLeavesItPending)
{
    settings["wake_enabled"] = true;
    // The relay has to confirm both that it saved and the generation it saved. The first answer
    // fails on the generation, the second on the refusal.
    for (const Json &answer : {Json{{"saved", true}, {"generation", 7}}, Json{{"saved", false}, {"generation", 1}}}) {
        SCOPED_TRACE(answer.dump());
        permissions.answer = [answer](const Json &) { return answer; };
        EXPECT_FALSE(runTask(host.publishPermission()));
        EXPECT_EQ(record().at("pending"), true);
        // The signed record is kept with the pending mark, so that a later call can try again.
        EXPECT_TRUE(record().at("signed").is_object());
    }
    permissions.answer = nullptr;
    EXPECT_TRUE(runTask(host.publishPermission()));
    EXPECT_EQ(record().at("pending"), false);
    // Two answers that did not count and the one that did.
    EXPECT_EQ(permissions.posts(), 3);
}

TEST_F(OwnerPermissionTest, AChoiceMadeWhileThePermissionIsSignedIsKeptAndTheOlderOneNotPosted)
{
    settings["wake_enabled"] = true;
    // A later choice of the owner, one generation above what the publication is about to sign.
    const Json chosen{{"generation", 2}, {"enabled", false}, {"pending", true}};
    bool first = true;
    onSettings = [&] {
        // Only the first settings read starts the write; later reads in the same publication must
        // not start it again.
        if (std::exchange(first, false))
            pendingEdit.emplace(journal().write("owner-permission-v2", chosen));
    };
    EXPECT_FALSE(runTask(host.publishPermission()));
    ASSERT_TRUE(pendingEdit && pendingEdit->finish());
    // The publication must not store its own older permission over this choice. It reports false
    // and leaves the newer one pending for the next call.
    EXPECT_EQ(record(), chosen);
    EXPECT_EQ(permissions.posts(), 0);
}

TEST_F(OwnerPermissionTest, ALinkChangePublishesAtMostEveryThirtySeconds)
{
    settings["wake_enabled"] = true;
    // A second host besides the fixture's, belonging to the link and listening to it. Both have
    // the same scope, so journal() sees what this one writes.
    RemoteWakeHost &linked = remoteWakeHost(mediator.link, tools(), mediatorMachine.system());
    // A later call keeps the first host; it is given the fixture too, so a mistake here cannot
    // start one on this computer's own interfaces and sender.
    EXPECT_EQ(&remoteWakeHost(mediator.link, tools(), mediatorMachine.system()), &linked);
    mediator.link.setStateForTest({.connected = true});
    mediator.link.notifyListeners();
    // The publication was started by the notification, with no task to wait for, so the test has
    // to let the event loop run until the post arrives.
    ASSERT_TRUE(waitUntil([&] { return permissions.posts() == 1; }));
    // A call meanwhile joins the publication the change started.
    EXPECT_TRUE(runTask(linked.publishPermission()));
    EXPECT_EQ(permissions.posts(), 1);
    // A pending record gives a publication something to post. If one started too early, the count
    // of posts and the pending mark would show it.
    runTask(journal().update([](const Json &) { return Json{{"generation", 5}, {"enabled", true}, {"pending", true}}; }));
    mediator.link.notifyListeners();
    // 29 s after the first publication, the notification is still ignored. One second later, at 30
    // s, the next one starts a publication.
    clock.advance(29s);
    mediator.link.notifyListeners();
    // Within the 30 s nothing starts: the record stays as written however long the loop runs.
    EXPECT_EQ(record().at("generation"), 5);
    EXPECT_EQ(record().at("pending"), true);
    EXPECT_EQ(permissions.posts(), 1);
    clock.advance(1s);
    mediator.link.notifyListeners();
    ASSERT_TRUE(waitUntil([&] { return permissions.posts() == 2; }));
    EXPECT_TRUE(runTask(linked.publishPermission()));
    EXPECT_EQ(permissions.posts(), 2);
    EXPECT_EQ(record().at("pending"), false);
    // The pending record is published in its own generation; publishing does not raise it.
    EXPECT_EQ(record().at("generation"), 5);
}

// A computer whose broker signs the owner permission; the signing double can move the link to
// another network while it signs.
class PermissionScopeTest : public ::testing::Test
{
protected:
    PermissionScopeTest() { relay.authority().trustInThisProcess(); }

    // Static and given the fixture as a pointer, with the request by value, so that the coroutine
    // keeps both in its own frame while it is suspended.
    static QCoro::Task<Json> signing(PermissionScopeTest *test, Json request)
    {
        EXPECT_EQ(request.at("op"), "desktop.result");
        if (test->brokerReply) {
            // As the broker gateway reads it: bytes that are no reply, or a refusal, fail.
            const Json reply = parseJson(*test->brokerReply, test->brokerReply->size() + 1);
            // A refusal has to surface as an exception, as it would from the real gateway; handing
            // the reply on would test a path the host does not meet.
            if (!LinuxSecurityIngress::allowed(reply))
                throw ValidationFailure(QStringLiteral("Защищённая привязка: отказ"));
            co_return reply;
        }
        // Moves the link once only, so that the next publication signs without a further change.
        if (test->moveWhileSigning) {
            test->moveWhileSigning = false;
            test->computer.link.setStateForTest({.networkId = QStringLiteral("net2")});
        }
        // The signature is made after the move but over the record as requested. The host thus
        // receives a valid permission for the network it has just left.
        co_return Json{{"signed", test->signer.sign(request.at("resource_result"))}};
    }

    PowerHostTools tools()
    {
        PowerHostTools scripted = scriptedPowerTools(keys, settings);
        // Only the broker call is replaced; settings and keys stay those of the shared script.
        scripted.broker = [this](Json request) { return signing(this, std::move(request)); };
        return scripted;
    }

    // Takes the network by name instead of asking the host for its scope, so that both networks'
    // records can be read wherever the link is now.
    VaultWakeJournal journal(const QString &network)
    {
        return VaultWakeJournal(computer.link.deviceVault(),
                                wakeScope(computer.link.relayBaseUrl().toString(), network, QStringLiteral("med")));
    }
    Json record(const QString &network) { return runTask(journal(network).read("owner-permission-v2")); }

    // Reads the network from inside the posted record's signed body, which shows what was signed
    // and not merely where it was sent.
    QString postedNetwork() { return jsonMemberText(decodeRecordBody(permissions.permission("med")).at("result"), "network"); }

    ManualClock clock;
    RelayDouble relay{clock};
    Computer computer{relay, clock, "med"};
    WakeMachine machine{"127.0.0.10", "02:00:00:00:00:10", "255.0.0.0"};
    TestDeviceKey signer{'m'};
    std::map<QString, QString> keys;
    Json settings{{"wake_enabled", true}};
    // On by default: a test that wants the link to stay put has to clear it before the first
    // publication.
    bool moveWhileSigning = true;
    // The broker's reply as these bytes, when set.
    std::optional<std::string> brokerReply;
    RelayWakePermissions permissions{relay};
    RemoteWakeHost host{wakeHostLink(computer.link), tools(), machine.system()};
};

TEST_F(PermissionScopeTest, APermissionSignedForOneNetworkStaysOutOfTheNextOne)
{
    // The permission is for "net1" but the link is in "net2" when it arrives. It belongs in
    // neither record now, so it is dropped and nothing is posted.
    EXPECT_FALSE(runTask(host.publishPermission()));
    EXPECT_TRUE(record("net1").is_null());
    EXPECT_TRUE(record("net2").is_null());
    EXPECT_EQ(permissions.posts(), 0);

    // The next publication signs afresh for the network the link is in now.
    EXPECT_TRUE(runTask(host.publishPermission()));
    EXPECT_EQ(permissions.posts(), 1);
    EXPECT_EQ(postedNetwork(), "net2");
    EXPECT_EQ(jsonMemberText(decodeRecordBody(record("net2").at("signed")).at("result"), "network"), "net2");
}

// Whether `record` is {body, signature} of texts.
bool aSignedRecord(const Json &record)
{
    // Looks only at the shape. It does not verify the signature or read the body, so it fits
    // replies whose content is arbitrary.
    return jsonField<QString>(record, "body").present() && jsonField<QString>(record, "signature").present();
}

// Feeds the host altered forms of a valid broker reply. It does not say which are accepted, only
// that whatever is kept or posted has the form of a signed record.
TEST_F(PermissionScopeTest, EveryChangeOfTheBrokersSignedPermissionKeepsAndPostsOnlyASignedRecord)
{
    moveWhileSigning = false;
    const Json valid{{"allowed", true}, {"signed", signer.sign(Json{{"kind", "resource-result"}})}};
    int cases = 0;
    for (const ReplyVariant &variant : outsideReplyCases(valid)) {
        SCOPED_TRACE(describe(variant));
        ++cases;
        // Puts an unsigned, pending record back for each variant. Otherwise a permission kept from
        // an earlier one could be posted without asking the broker again.
        runTask(journal("net1").update([](const Json &) { return Json{{"generation", 1}, {"enabled", true}, {"pending", true}}; }));
        const int posts = permissions.posts();
        brokerReply = variant.bytes;
        // Bytes that are no reply must end in false and not in an exception, which would end the
        // test here.
        const bool published = runTask(host.publishPermission());
        const Json kept = record("net1");
        // Keeping nothing is a valid outcome too, so the shape is checked only where a signed
        // member exists.
        if (!kept.value("signed", Json()).is_null())
            EXPECT_TRUE(aSignedRecord(kept.at("signed"))) << "kept: " << kept.dump().substr(0, 300);
        // What is posted is the kept record's own.
        if (permissions.posts() > posts)
            EXPECT_TRUE(aSignedRecord(kept.value("signed", Json()))) << "posted on: " << kept.dump().substr(0, 300);
        if (published)
            EXPECT_TRUE(aSignedRecord(kept.at("signed")));
    }
    // Still publishing: a permission the broker signs is kept and posted.
    brokerReply.reset();
    runTask(journal("net1").update([](const Json &) { return Json{{"generation", 1}, {"enabled", true}, {"pending", true}}; }));
    EXPECT_TRUE(runTask(host.publishPermission()));
    EXPECT_EQ(postedNetwork(), "net1");
    RecordProperty("cases", cases);
    std::cout << cases << " signed permissions\n";
}

// The choice is stored for the network it was made in before signing begins. The link then moves
// while the broker signs, so the call fails after its first half.
TEST_F(PermissionScopeTest, AnOwnerChoiceWhoseNetworkMovedIsRefusedAndTouchesNoOtherNetwork)
{
    // Pending in the network the link moves to. A host that went on there after the move would
    // sign or post this record, and the change would show.
    const Json waiting{{"generation", 4}, {"enabled", true}, {"pending", true}};
    runTask(journal("net2").update([&waiting](const Json &) { return waiting; }));

    EXPECT_EQ(failureMessage([&] { runTask(host.setOwnerPermission(false)); }), RemoteWakeHost::accountChanged);
    const Json chosen = record("net1");
    // The owner's choice is kept although the call failed. It has no signature yet and stays
    // pending, so a later publication in "net1" can complete it.
    EXPECT_EQ(chosen.at("enabled"), false);
    EXPECT_EQ(chosen.at("pending"), true);
    EXPECT_FALSE(chosen.contains("signed"));
    // The other network's own record waits for a publication of its own.
    EXPECT_EQ(record("net2"), waiting);
    EXPECT_EQ(permissions.posts(), 0);
}

} // namespace
} // namespace brevanta::test
