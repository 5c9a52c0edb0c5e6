/*
 * Runs a SignedResourceWakePort against a scripted relay, clock and set of resource actions, and
 * checks what it sends, in what order, and with which message it refuses. The fixture answers the
 * four power actions from its own fields, so a test shapes the mediator or the target by changing
 * a field or by wrapping answerOf. Reserving asks the mediator for its routes, waits out a
 * cooldown and then reserves; signalling reserves first unless a reservation is held or the signal
 * is journaled. Scope and keys are live state: tests change them after the port is made and expect
 * the next step to notice.
 */
#include "app/wake/signed_resource_wake_port.h"

#include "app/common/failures.h"
#include "app/resources/resource_action_failure.h"
#include "app/wake/wake_digest.h"
#include "app/wake/wake_identifiers.h"
#include "tests/app/wake/running_task.h"
#include "tests/app/wake/scripted_wake_link.h"
#include "tests/app/wake/scripted_wake_target.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <chrono>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

const QString signalId = QStringLiteral("button-wake-0123456789abcdef0123456789abcdef0123456789abcdef");
const QString nonce = QString(48, QLatin1Char('9'));

// Holds the scripted world of one port. The callbacks handed out capture this fixture, so a port
// must not outlive it, and they read its fields at call time, which lets a test change an answer
// after making the port.
class PortTest : public ::testing::Test
{
protected:
    PortTest()
    {
        // These keys have to match the ones sampleWakeRoute names, since the port refuses a
        // mediator or target whose key differs from its route.
        actions.keys = {{"med", "mediator-key"}, {"tgt", "target-key"}};
        // The signed pair fetched from the relay is what the port must pass on as `policy` when it
        // reserves.
        relay.replies[QStringLiteral("/api/wake-permission/tgt")] = [] {
            return JsonObject{{"signed", Json{{"body", "b"}, {"signature", "s"}}}};
        };
        actions.answer = [this](const ScriptedWakeActions::Call &call) { return answerOf(call); };
    }

    // The mediator's routes report the next of `cooldowns` (the last one repeats).
    Json answerOf(const ScriptedWakeActions::Call &call)
    {
        if (call.action == "power.routes") {
            // With cooldowns {3, 0} the first ask gets 3, the second 0, and a third again 0,
            // because the index stops at size() - 1. The list must not be empty, or that
            // subtraction wraps round and the index runs past the end.
            const Json cooldown = cooldowns[std::min(routesAsked++, cooldowns.size() - 1)];
            return Json{{"profiles", Json::array({Json{{"profile", route.id.toStdString()},
                                                       {"revision", route.revision.toStdString()},
                                                       {"cooldown_seconds", cooldown}}})}};
        }
        // Echoes the signal id it was given and counts `expires` in seconds of the scripted wall
        // clock, so a plain reservation is valid for 40 seconds.
        if (call.action == "power.reserve")
            return Json{{"reserved", true}, {"signal_id", call.value.at("signal_id")}, {"expires", now() + expiresIn}};
        if (call.action == "power.signal")
            return Json{{"state", "signal_accepted"}, {"signal_confirmed", true}};
        if (call.action == "power.probe")
            return probe(call.value.at("nonce"));
        return Json::object();
    }

    // A ready target's answer, with probeChanges laid over it last. The answer has no hibernate
    // counter and no prepared test, which the observation must show as absent values.
    Json probe(const Json &echoed) const
    {
        Json answer{{"protocol", 1}, {"nonce", echoed}, {"configuration", "conf"}, {"boot", "boot-1"},
                    {"ready", true}, {"probe_completed", true}, {"sleep_counter", 4}, {"confirmed_mode", "sleep"}};
        // Overwrites or adds members but removes none: a null in probeChanges leaves the member in
        // place with a null value.
        for (const auto &[key, value] : probeChanges.items())
            answer[key] = value;
        return answer;
    }

    // Whole seconds, the unit of `expires` in a reservation; the division drops the milliseconds.
    std::int64_t now() const { return relay.clock().wallMs() / 1000; }

    // `id` is the command the port itself was made for and only matters to submitOriginal here;
    // reserve, signal and prepareTest take their own id with each call.
    SignedResourceWakePort port(Json saved = Json::object(), QString id = signalId)
    {
        return SignedResourceWakePort(
            relay, std::move(saved), std::move(id),
            [this](WakeRoute, QString testId, WakeMode, QString) -> QCoro::Task<> {
                // Recording the id is all the preparation does, so a test can tell that the port
                // reached this callback and under which id.
                prepared.push_back(testId);
                co_return;
            },
            actions,
            [this](QString commandId, Json request) -> QCoro::Task<> {
                submitted.push_back({commandId, request});
                co_return;
            });
    }

    // Runs `task`, moving the clock on by a second at a time while it waits.
    template <typename T>
    T drive(QCoro::Task<T> task)
    {
        RunningTask<T> running(std::move(task));
        // The limit of 600 simulated seconds keeps a task that never ends from hanging the test,
        // and leaves ample room for the 75 seconds of the longest wait here.
        for (int second = 0; second < 600 && !running.done(); ++second)
            relay.m_clock.advance(1s);
        EXPECT_TRUE(running.finish());
        return running.result();
    }

    ScriptedWakeRelay relay;
    ScriptedWakeActions actions;
    WakeRoute route = sampleWakeRoute();
    std::vector<Json> cooldowns{Json(0)};
    std::size_t routesAsked = 0;
    std::int64_t expiresIn = 40;
    Json probeChanges = Json::object();
    std::vector<QString> prepared;
    std::vector<std::pair<QString, Json>> submitted;
};

// The mediator keeps reporting 40 seconds, yet a single wait is cut to 15, after which the port
// asks again.
TEST_F(PortTest, ABusyMediatorIsAskedFiveTimesFifteenSecondsApartThenRefused)
{
    cooldowns = {Json(40)};
    SignedResourceWakePort wake = port();
    const std::int64_t start = now();
    const QString failure = failureMessage([&] { drive(wake.reserve(route, signalId)); });
    EXPECT_EQ(failure, "Посредник занят другой проверкой. Повторите позже");
    EXPECT_EQ(actions.of("power.routes").size(), 5u);
    // Five asks with 15 seconds after each make 75, so the port also waits after the fifth ask
    // before it gives up.
    EXPECT_EQ(now() - start, 75);
    EXPECT_TRUE(actions.of("power.reserve").empty());
}

// The first answer of 3 seconds leads to one wait, the second answer of 0 to the reservation.
TEST_F(PortTest, ACooldownThatEndsIsWaitedOutOnce)
{
    cooldowns = {Json(3), Json(0)};
    SignedResourceWakePort wake = port();
    const std::int64_t start = now();
    drive(wake.reserve(route, signalId));
    EXPECT_EQ(actions.of("power.routes").size(), 2u);
    // drive() moves the clock in whole seconds, so only the readings 3 and 4 pass.
    EXPECT_GE(now() - start, 3);
    EXPECT_LT(now() - start, 5);
    const std::vector<ScriptedWakeActions::Call> reserves = actions.of("power.reserve");
    ASSERT_EQ(reserves.size(), 1u);
    EXPECT_EQ(reserves[0].target, "med");
    // The reservation travels under an id derived from the signal id and the route's binding, not
    // under the signal id itself, which stays free for the power.signal command.
    EXPECT_EQ(reserves[0].commandId, reservationCommandId(signalId, route.binding()));
    EXPECT_EQ(reserves[0].value, (Json{{"profile", route.id.toStdString()},
                                       {"revision", route.revision.toStdString()},
                                       {"signal_id", signalId.toStdString()},
                                       {"policy", Json{{"body", "b"}, {"signature", "s"}}}}));
}

// Neither a fraction nor a number in quotes counts as a cooldown: each case goes on to reserve
// after one ask instead of waiting or failing.
TEST_F(PortTest, CooldownsThatAreNotPositiveIntegersEndTheWait)
{
    for (const Json &cooldown : {Json(0), Json(-1), Json(1.5), Json("3")}) {
        SCOPED_TRACE(cooldown.dump());
        // The recorded calls add up across cases, so without clearing them the counts of one would
        // fail from the second case on.
        actions.calls.clear();
        routesAsked = 0;
        cooldowns = {cooldown};
        SignedResourceWakePort wake = port();
        runTask(wake.reserve(route, signalId));
        EXPECT_EQ(actions.of("power.routes").size(), 1u);
        EXPECT_EQ(actions.of("power.reserve").size(), 1u);
    }
}

// `expires` is now() plus the seconds of the case: 4 is refused and 5, the smallest accepted,
// passes with an empty failure message.
TEST_F(PortTest, AReservationMustHoldFiveSeconds)
{
    for (const auto &[seconds, accepted] : {std::pair{4, false}, std::pair{5, true}}) {
        SCOPED_TRACE(seconds);
        expiresIn = seconds;
        SignedResourceWakePort wake = port();
        const QString failure = failureMessage([&] { runTask(wake.reserve(route, signalId)); });
        EXPECT_EQ(failure, accepted ? QString() : QStringLiteral("Посредник не подтвердил готовность сигнала"));
    }
}

TEST_F(PortTest, AReservationMustNameItsSignalAndAProfileThatStillExists)
{
    Json change;
    // `change` is captured by reference, so the loop below switches cases by assigning to it, with
    // the callback left in place.
    actions.answer = [this, &change](const ScriptedWakeActions::Call &call) {
        Json answer = answerOf(call);
        if (call.action == "power.reserve")
            answer.update(change);
        return answer;
    };
    SignedResourceWakePort wake = port();
    // Types count as well as values: "true" in quotes is no confirmation, and "9999999999" in
    // quotes is no expiry, however far ahead it lies.
    for (const Json &changed : {Json{{"signal_id", "another"}}, Json{{"reserved", false}}, Json{{"reserved", "true"}},
                                Json{{"expires", nullptr}}, Json{{"expires", "9999999999"}}}) {
        SCOPED_TRACE(changed.dump());
        change = changed;
        EXPECT_EQ(failureMessage([&] { runTask(wake.reserve(route, signalId)); }),
                  "Посредник не подтвердил готовность сигнала");
    }
    // Updating with an empty object changes nothing, so the reservation reply is good again and
    // the refusal below can only come from the revision.
    change = Json::object();

    WakeRoute revised = route;
    // The mediator still reports the revision of the sample route, so no listed profile matches
    // this one.
    revised.revision = QString(64, QLatin1Char('d'));
    EXPECT_EQ(failureMessage([&] { runTask(wake.reserve(revised, signalId)); }), "Маршрут пробуждения изменился");
}

// Both reserve and signal compare the mediator's current key with the route's before their first
// request.
TEST_F(PortTest, AMediatorWithAnotherKeyIsRefusedBeforeAnythingIsSent)
{
    actions.keys["med"] = QStringLiteral("other-key");
    SignedResourceWakePort wake = port();
    EXPECT_EQ(failureMessage([&] { runTask(wake.reserve(route, signalId)); }), "wake_mediator_changed");
    EXPECT_EQ(failureMessage([&] { runTask(wake.signal(route, signalId)); }), "wake_mediator_changed");
    // A route that names no key for its mediator binds to none, even one the mediator lacks too.
    actions.keys["med"] = QString();
    WakeRoute keyless = route;
    keyless.mediatorKey.clear();
    EXPECT_EQ(failureMessage([&] { runTask(wake.reserve(keyless, signalId)); }), "wake_mediator_changed");
    // The calls are never cleared here, so this covers all three refusals above.
    EXPECT_TRUE(actions.calls.empty());
}

// A signal with no reservation makes one itself, and then goes out under the signal id as its
// command id, with the profile and revision as its whole value.
TEST_F(PortTest, ASignalReservesFirstAndOnlyOnce)
{
    SignedResourceWakePort wake = port();
    runTask(wake.signal(route, signalId));
    EXPECT_EQ(actions.of("power.reserve").size(), 1u);
    const std::vector<ScriptedWakeActions::Call> sent = actions.of("power.signal");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].commandId, signalId);
    EXPECT_EQ(sent[0].value, (Json{{"profile", route.id.toStdString()}, {"revision", route.revision.toStdString()}}));

    // A reservation still held is not asked for again.
    SignedResourceWakePort held = port();
    runTask(held.reserve(route, QStringLiteral("second-signal")));
    // Drops the reservation made by the line above from the record, so that any power.reserve
    // found afterwards belongs to signal().
    actions.calls.clear();
    runTask(held.signal(route, QStringLiteral("second-signal")));
    EXPECT_TRUE(actions.of("power.reserve").empty());
}

// A signal id already journaled for this mediator has been through its reservation. The port skips
// both the routes and the reserve and sends the signal under the same command id, so the command
// can resume rather than start anew.
TEST_F(PortTest, AJournaledSignalResumesWithoutReserving)
{
    actions.journaled[signalId] = QStringLiteral("med");
    SignedResourceWakePort wake = port();
    runTask(wake.signal(route, signalId));
    EXPECT_TRUE(actions.of("power.routes").empty());
    EXPECT_TRUE(actions.of("power.reserve").empty());
    ASSERT_EQ(actions.of("power.signal").size(), 1u);
    EXPECT_EQ(actions.of("power.signal")[0].commandId, signalId);
}

// Covers three outcomes: a malformed route is refused before any call, an answer without full
// confirmation is reported as unknown and not to be replayed, and a failure thrown by the action
// keeps its type.
TEST_F(PortTest, SignalsNeedAConfiguredProfileAndAConfirmedAnswer)
{
    SignedResourceWakePort wake = port();
    WakeRoute unconfigured = route;
    unconfigured.revision = QStringLiteral("1");
    EXPECT_EQ(failureMessage([&] { runTask(wake.signal(unconfigured, signalId)); }), "wake_profile_not_configured");
    unconfigured = route;
    // An id of 64 characters is still refused when they are capital letters.
    unconfigured.id = QString(64, QLatin1Char('A'));
    EXPECT_EQ(failureMessage([&] { runTask(wake.signal(unconfigured, signalId)); }), "wake_profile_not_configured");
    EXPECT_TRUE(actions.calls.empty());

    for (const Json &changed : {Json{{"signal_confirmed", false}}, Json{{"state", "signal_refused"}}}) {
        SCOPED_TRACE(changed.dump());
        // `changed` is captured by value because actions.answer keeps the callback after the loop
        // variable is gone.
        actions.answer = [this, changed](const ScriptedWakeActions::Call &call) {
            Json answer = answerOf(call);
            if (call.action == "power.signal")
                answer.update(changed);
            return answer;
        };
        EXPECT_EQ(failureMessage([&] { runTask(wake.signal(route, signalId)); }), "wake_signal_unknown_no_replay");
    }

    // An uncertain failure of the request passes unchanged.
    actions.answer = [this](const ScriptedWakeActions::Call &call) -> Json {
        if (call.action == "power.signal")
            throw ResourceActionFailure(QStringLiteral("Результат неизвестен. Автоматического повтора нет."), true);
        return answerOf(call);
    };
    // failureMessage would give only the text, and the uncertain flag is what callers need to tell
    // a lost answer from a refusal, so the exception is caught by its type.
    try {
        runTask(wake.signal(route, QStringLiteral("third-signal")));
        ADD_FAILURE() << "the signal passed";
    } catch (const ResourceActionFailure &failure) {
        EXPECT_TRUE(failure.uncertain());
    }
}

// The probe answer carries no target, network or key, so those three of the observation come from
// what the port already knows and not from what the target says.
TEST_F(PortTest, AProbeAnswerBecomesAnObservation)
{
    SignedResourceWakePort wake = port();
    const WakeObservation observed = runTask(wake.observe(route, nonce));
    EXPECT_EQ(observed.target, "tgt");
    EXPECT_EQ(observed.network, "net1");
    EXPECT_EQ(observed.key, "target-key");
    EXPECT_EQ(observed.nonce, nonce);
    EXPECT_EQ(observed.configuration, "conf");
    EXPECT_EQ(observed.boot, "boot-1");
    EXPECT_TRUE(observed.ready);
    EXPECT_TRUE(observed.probeCompleted);
    EXPECT_EQ(observed.sleepCounter, 4);
    EXPECT_EQ(observed.hibernateCounter, std::nullopt);
    EXPECT_EQ(observed.preparedTest, std::nullopt);
    EXPECT_EQ(observed.confirmedMode, WakeMode::Sleep);
    ASSERT_EQ(actions.of("power.probe").size(), 1u);
    // The nonce is the whole request; the target has to echo it for its answer to count.
    EXPECT_EQ(actions.of("power.probe")[0].value, (Json{{"nonce", nonce.toStdString()}}));
}

TEST_F(PortTest, ProbeAnswersThatDoNotFitAreRefused)
{
    // Sets the member to null instead of erasing it, which the port must treat as a missing value.
    const auto without = [](const char *key) {
        Json changes = Json::object();
        changes[key] = nullptr;
        return changes;
    };
    // The wrong nonce has the same length as the right one, so only comparing the values can
    // refuse it.
    for (const Json &changes : {Json{{"protocol", 2}}, Json{{"nonce", std::string(48, '1')}}, without("boot"),
                                without("configuration"), Json{{"configuration", 7}}}) {
        SCOPED_TRACE(changes.dump());
        probeChanges = changes;
        SignedResourceWakePort wake = port();
        EXPECT_EQ(failureMessage([&] { runTask(wake.observe(route, nonce)); }), "wake_probe_invalid");
    }
}

// A target may still report the error of an earlier power test. It counts only if power_test_nonce
// equals the nonce of this probe, and then its text becomes the failure message.
TEST_F(PortTest, OnlyThisProbesPowerTestErrorFails)
{
    SignedResourceWakePort wake = port();
    probeChanges = Json{{"power_test_nonce", std::string(48, '1')}, {"power_test_error", "wake_test_failed"}};
    EXPECT_NO_THROW(runTask(wake.observe(route, nonce)));
    probeChanges["power_test_nonce"] = nonce.toStdString();
    EXPECT_EQ(failureMessage([&] { runTask(wake.observe(route, nonce)); }), "wake_test_failed");
}

// The target's key is checked both before the probe is sent and again once its answer is back.
TEST_F(PortTest, ATargetWhoseKeyChangesIsRefusedThoughItsAnswerVerified)
{
    SignedResourceWakePort wake = port();
    runTask(wake.observe(route, nonce));
    actions.keys["tgt"] = QStringLiteral("new-target-key");
    EXPECT_EQ(failureMessage([&] { runTask(wake.observe(route, nonce)); }), "wake_target_changed");

    // A change while the probe travels is caught after its answer.
    actions.keys["tgt"] = QStringLiteral("target-key");
    actions.answer = [this](const ScriptedWakeActions::Call &call) {
        // Runs while the request is being answered, so the key was still right when the port sent
        // the probe.
        actions.keys["tgt"] = QStringLiteral("new-target-key");
        return answerOf(call);
    };
    EXPECT_EQ(failureMessage([&] { runTask(wake.observe(route, nonce)); }), "wake_target_changed");
    // The first and third observe each sent a probe; a count of 3 would mean the second went out
    // despite the changed key.
    EXPECT_EQ(actions.of("power.probe").size(), 2u);
}

// The port turns the action's ValidationFailure into a TimeoutFailure, so a caller can treat a
// computer that has not connected yet as one to keep waiting for. The type is checked along with
// the text.
TEST_F(PortTest, AnOfflineTargetIsATimeOut)
{
    actions.answer = [](const ScriptedWakeActions::Call &) -> Json {
        throw ValidationFailure(QStringLiteral("Устройство не в сети"));
    };
    SignedResourceWakePort wake = port();
    try {
        runTask(wake.observe(route, nonce));
        ADD_FAILURE() << "the probe passed";
    } catch (const TimeoutFailure &failure) {
        EXPECT_EQ(failure.message(), "Целевой компьютер пока не подключился");
    }
}

// The test id serves as the signal id of the reservation, and the same id reaches the prepare
// callback.
TEST_F(PortTest, APreparedTestIsReservedUnderItsIdFirst)
{
    SignedResourceWakePort wake = port();
    const QString testId = QStringLiteral("wake-test-1");
    runTask(wake.prepareTest(route, testId, WakeMode::Hibernate, nonce));
    ASSERT_EQ(actions.of("power.reserve").size(), 1u);
    EXPECT_EQ(actions.of("power.reserve")[0].value.at("signal_id"), "wake-test-1");
    EXPECT_EQ(prepared, std::vector<QString>{testId});
}

// Submission needs both the command id the port was made with and the digest of its saved request.
// The caller passes no request, so what is sent can only be the port's own saved one.
TEST_F(PortTest, OnlyTheUnchangedOriginalIsSubmitted)
{
    const Json saved{{"prompt", "Сделай отчёт"}, {"n", 2}};
    const QString commandId = QStringLiteral("command-0123456789abcdef");
    SignedResourceWakePort wake = port(saved, commandId);
    EXPECT_EQ(wake.originalDigest(), wakeDigest(saved));
    EXPECT_EQ(failureMessage([&] { runTask(wake.submitOriginal(route, commandId, wakeDigest(Json{{"prompt", "x"}}))); }),
              "wake_original_changed");
    EXPECT_EQ(failureMessage([&] { runTask(wake.submitOriginal(route, QStringLiteral("other"), wake.originalDigest())); }),
              "wake_original_changed");
    EXPECT_TRUE(submitted.empty());
    runTask(wake.submitOriginal(route, commandId, wake.originalDigest()));
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].first, commandId);
    EXPECT_EQ(submitted[0].second, saved);
}

// Each case changes one part of the scope in the middle of a cooldown wait, and the port must
// check the scope again when it wakes.
TEST_F(PortTest, LeavingTheScopeDuringACooldownWaitStopsTheNextStep)
{
    const std::vector<std::function<void(RelayScope &)>> leaves{
        [](RelayScope &scope) { scope.signedIn = false; },
        [](RelayScope &scope) { scope.networkId = QStringLiteral("net2"); },
        [](RelayScope &scope) { scope.trusted = false; },
        [](RelayScope &scope) { scope.disposed = true; },
        [](RelayScope &scope) { scope.deviceId = QStringLiteral("req2"); },
    };
    for (const auto &leave : leaves) {
        relay.scopeNow = ScriptedWakeRelay().scopeNow;
        actions.calls.clear();
        routesAsked = 0;
        cooldowns = {Json(10), Json(0)};
        // The port has to be made while the scope is still whole, since it is bound to the scope
        // it was made in.
        SignedResourceWakePort wake = port();
        RunningTask<void> running(wake.reserve(route, signalId));
        relay.m_clock.advance(5s);
        leave(relay.scopeNow);
        // 5 and 10 seconds make 15, which outlasts the cooldown of 10, so the port wakes and finds
        // the changed scope.
        relay.m_clock.advance(10s);
        ASSERT_TRUE(running.finish());
        EXPECT_EQ(failureMessage([&] { running.result(); }), "wake_scope_changed");
        // One ask means that the port stopped before its second look at the routes, not only
        // before reserving.
        EXPECT_EQ(actions.of("power.routes").size(), 1u);
        EXPECT_TRUE(actions.of("power.reserve").empty());
    }
}

// Here the scope is already wrong when the port is made, or the route names a network other than
// the scope's.
TEST_F(PortTest, APortOutsideADeviceAndNetworkOrForAnotherNetworksRouteSendsNothing)
{
    const std::vector<std::function<void(RelayScope &, WakeRoute &)>> outside{
        [](RelayScope &scope, WakeRoute &) { scope.deviceId.reset(); },
        [](RelayScope &scope, WakeRoute &) { scope.networkId.reset(); },
        [](RelayScope &, WakeRoute &used) { used.network = QStringLiteral("net2"); },
    };
    for (const auto &place : outside) {
        relay.scopeNow = ScriptedWakeRelay().scopeNow;
        WakeRoute used = route;
        place(relay.scopeNow, used);
        SignedResourceWakePort wake = port();
        EXPECT_EQ(failureMessage([&] { runTask(wake.reserve(used, signalId)); }), "wake_scope_changed");
        EXPECT_EQ(failureMessage([&] { runTask(wake.observe(used, nonce)); }), "wake_scope_changed");
    }
    // A port made in net1 serves no route of net2 once the scope has moved there.
    relay.scopeNow = ScriptedWakeRelay().scopeNow;
    // Made while the scope is net1. Afterwards scope and route agree on net2, so only the network
    // remembered from this moment can cause the refusal.
    SignedResourceWakePort made = port();
    relay.scopeNow.networkId = QStringLiteral("net2");
    WakeRoute moved = route;
    moved.network = QStringLiteral("net2");
    EXPECT_EQ(failureMessage([&] { runTask(made.reserve(moved, signalId)); }), "wake_scope_changed");
    EXPECT_TRUE(actions.calls.empty());
}

} // namespace
} // namespace brevanta::test
