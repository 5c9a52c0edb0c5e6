/*
 * Checks what a mediating computer passes on to a requester when the broker's replies to its wake
 * operations are altered. Each test signs an intent as the requester and hands it to
 * RemoteWakeHost, whose broker calls go through the program's own gateway to a TamperingBroker.
 * driveRowOp runs the request, and a second function compares the changed reply with the outcome.
 * A refused reply must never count as done, and an answer that is passed on must carry well-formed
 * values that agree with the reply.
 */
#include "app/common/json_members.h"
#include "app/network/link_resources.h"
#include "app/resources/device_resources.h"
#include "app/wake/native_wake_inspector.h"
#include "app/wake/remote_wake_host.h"
#include "app/wake/wake_permission.h"
#include "tests/app/trust/broker_reply_driver.h"
#include "tests/app/wake/scripted_power_tools.h"
#include "tests/app/wake/signed_wake_records.h"
#include "tests/support/app/paired_devices.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wake_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace brevanta::test {
namespace {

// Whether `value` is a wake profile's id: 64 lower-case hexadecimal digits.
bool aProfileId(const Json &value)
{
    // A value that is not text gives an empty optional, so a number, null or object is simply no
    // id and does not throw.
    const std::optional<QString> text = jsonAs<QString>(value);
    return text && text->size() == 64
           && std::all_of(text->begin(), text->end(), [](QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f'); });
}

// A computer "med" whose broker holds the wake keys, mediating for the requester "req". Keystead
// forwards wake work only of peers and profiles it enrolled, so each work the host forwards is
// answered by the row of its op, changed, through the program's own broker gateway.
class WakeBrokerRepliesTest : public ::testing::Test
{
protected:
    WakeBrokerRepliesTest() { relay.authority().trustInThisProcess(); }

    PowerHostTools tools()
    {
        // Only the broker call is replaced; the other tools stay scripted. The function holds its
        // own copy of the device resources, so it remains usable after this method has returned.
        PowerHostTools gateway = scriptedPowerTools(keys, settings);
        gateway.broker = [resources = deviceResources(computer.link)](Json request) { return resources.broker(std::move(request)); };
        return gateway;
    }

    std::int64_t now() const { return clock.wallMs() / 1000; }

    // The requester's signed intent of `action` with `value`, under a fresh id.
    std::pair<Json, Json> intent(const QString &action, const Json &value)
    {
        // The counter gives every intent its own id, such as intent-000000000001 for the first.
        // That matters because the functions below build a new intent each time they run. The body
        // is returned beside its signature, as the host takes both.
        const Json body = desktopIntent(QStringLiteral("req"), QStringLiteral("med"),
                                        QStringLiteral("intent-%1").arg(++intents, 12, 10, QChar('0')), action, value, now());
        return {body, requester.sign(body)};
    }

    // The target "tgt" as the requester saw it: its signed offer and its owner's permission.
    Json configureValue()
    {
        const Json inspected = runTask(NativeWakeInspector(targetMachine.sources()).inspect());
        const Json configuration = inspected.value("configuration", Json());
        // The offer names the requester together with its public key and ends 60 s after the
        // scripted now, while the permission lasts an hour. The target signs both, but the offer
        // is addressed to "req" and the permission to the target itself.
        const Json offered{{"kind", "wake-offer"},     {"protocol", 1},
                           {"network", "net1"},        {"target", "tgt"},
                           {"requester", "req"},       {"requester_key", requester.publicKey().toStdString()},
                           {"expires", now() + 60},    {"configuration", configuration},
                           {"interfaces", inspected.at("interfaces")}};
        const Json permission = wakePermission("tgt", 1, QString::fromStdString(configuration.get<std::string>()), true, now() + 3600);
        return Json{{"offer", target.sign(resourceResult("tgt", "req", offered, now(), "offer-0123456789abcdef"))},
                    {"policy", target.sign(resourceResult("tgt", "tgt", permission, now()))}};
    }

    // The order of these members matters. The relay needs the clock, the computer needs both, and
    // the host is built from tools(), which reads the computer, the keys and the settings. All of
    // them must therefore be declared before the host.
    ManualClock clock;
    RelayDouble relay{clock};
    Computer computer{relay, clock, "med"};
    TamperingBroker broker{computer.broker.security()};
    WakeMachine machine{"192.168.1.10", "02:00:00:00:00:10"};
    WakeMachine targetMachine{"192.168.1.20", "02:00:00:00:00:07"};
    TestDeviceKey requester{'r'};
    TestDeviceKey target{'t'};
    std::map<QString, QString> keys{{QStringLiteral("req"), requester.publicKey()}, {QStringLiteral("tgt"), target.publicKey()}};
    Json settings{{"wake_mediator", true}};
    RemoteWakeHost host{wakeHostLink(computer.link), tools(), machine.system()};
    int intents = 0;
};

TEST_F(WakeBrokerRepliesTest, AProfileIsConfiguredOnlyUnderTheIdAndRevisionTheBrokerGave)
{
    const Json value = configureValue();
    // Shared by the two functions below: the first fills it, the second reads it. A run that fails
    // leaves the previous answer in place, so it tells something only when the outcome is done.
    Json answered;
    driveRowOp(
        broker, "wake.configure",
        [&] {
            const auto [body, signedIntent] = intent("power.configure", value);
            answered = runTask(host.configure(value, body, signedIntent));
        },
        [&](const Json &changed, const BrokerOutcome &outcome) {
            if (!allows(changed))
                EXPECT_FALSE(outcome.done);
            // This goes one way only: an allowed reply may still be turned down, for instance for
            // a malformed id. If the host does accept it, the revision must be the one in the
            // changed reply and not one made up on the way.
            if (outcome.done) {
                EXPECT_TRUE(aProfileId(answered.value("profile", Json())) && answered.value("revision", Json()).is_string()
                            && answered.value("revision", Json()) == changed.value("revision", Json()))
                    << "configured as: " << answered.dump().substr(0, 300);
            }
        });
}

TEST_F(WakeBrokerRepliesTest, TheRoutesTheBrokerListsArePassedOnOnlyAsProfiles)
{
    Json answered;
    driveRowOp(
        broker, "wake.routes",
        [&] {
            const auto [body, signedIntent] = intent("power.routes", Json::object());
            answered = runTask(host.routes(body, signedIntent));
        },
        [&](const Json &changed, const BrokerOutcome &outcome) {
            if (!allows(changed))
                EXPECT_FALSE(outcome.done) << "answered " << answered.dump().substr(0, 300);
            // An allowed listing without a list of routes lists none.
            else if (!changed.value("profiles", Json()).is_array())
                EXPECT_TRUE(outcome.done) << outcome.failure.toStdString();
            if (!outcome.done)
                return;
            const Json profiles = answered.value("profiles", Json());
            ASSERT_TRUE(profiles.is_array()) << answered.dump().substr(0, 300);
            // A broker that lists no routes leaves the requester none, as an empty list would.
            if (!changed.value("profiles", Json()).is_array())
                EXPECT_TRUE(profiles.empty()) << answered.dump().substr(0, 300);
            // A malformed entry may be dropped or may fail the whole listing; both satisfy this
            // check. What must not happen is that it reaches the requester.
            for (const Json &profile : profiles)
                EXPECT_TRUE(profile.is_object() && aProfileId(profile.value("profile", Json()))) << "posted on: " << profile.dump().substr(0, 300);
        });
}

TEST_F(WakeBrokerRepliesTest, AReservationIsPassedOnOnlyAsTheBrokerMadeIt)
{
    const Json value{{"profile", std::string(64, 'a')}, {"revision", std::string(64, 'b')},
                     {"signal_id", "signal-000000000001"}, {"policy", Json::object()}};
    Json answered;
    driveRowOp(
        broker, "wake.reserve",
        [&] {
            const auto [body, signedIntent] = intent("power.reserve", value);
            answered = runTask(host.reserve(value, body, signedIntent));
        },
        [&](const Json &changed, const BrokerOutcome &outcome) {
            // Passed on only as the broker made it: reserved, for this signal, with its end.
            EXPECT_EQ(outcome.done, allows(changed) && jsonMemberTrue(changed, "reserved")
                                        && jsonMemberOrNull(changed, "signal_id") == value.at("signal_id")
                                        && jsonMemberAs<std::int64_t>(changed, "expires").has_value());
            if (outcome.done) {
                // The comparison with true is strict in the JSON library: neither the number 1 nor
                // the text "true" equals it, so the requester must receive a real boolean.
                EXPECT_TRUE(answered.value("reserved", Json()) == true && answered.value("signal_id", Json()) == value.at("signal_id")
                            && jsonMemberAs<std::int64_t>(answered, "expires").has_value())
                    << "posted on: " << answered.dump().substr(0, 300);
            }
        });
}

TEST_F(WakeBrokerRepliesTest, ASignalsStateIsPassedOnOnlyAsTheBrokerGaveIt)
{
    // Any 64-letter values do here, as no profile is configured first and the reply comes from the
    // row of the operation.
    const Json value{{"profile", std::string(64, 'a')}, {"revision", std::string(64, 'b')}};
    Json answered;
    driveRowOp(
        broker, "wake.signal",
        [&] {
            const auto [body, signedIntent] = intent("power.signal", value);
            answered = runTask(host.signal(value, body, signedIntent));
        },
        [&](const Json &changed, const BrokerOutcome &outcome) {
            // A signal the broker gave a state is passed on; one it did not confirm is unconfirmed.
            const std::optional<QString> state = jsonMemberAs<QString>(changed, "state");
            EXPECT_EQ(outcome.done, allows(changed) && state && !state->isEmpty());
            if (outcome.done) {
                // The confirmation must be present in the answer even when the reply lacks it: a
                // reply with a state but no "signal_confirmed" has to be passed on with false,
                // since a missing member would read as null and fail the comparison.
                EXPECT_TRUE(answered.value("state", Json()).is_string() && !answered.at("state").get_ref<const std::string &>().empty()
                            && answered.value("signal_confirmed", Json()) == jsonMemberTrue(changed, "signal_confirmed"))
                    << "posted on: " << answered.dump().substr(0, 300);
            }
        });
}

} // namespace
} // namespace brevanta::test
