/*
 * Drives a remote wake controller through its two runs, testing that a target can be woken and
 * executing a request under the resulting proof. Power actions are scripted, the journal is in
 * memory, and time passes only when a test advances the relay's clock. Each test scripts what the
 * target reports at each probe, steps the clock until the run ends, then checks three things: the
 * failure text, the actions sent and the phase left in the journal. A test moves through reserve,
 * prepare, signal and probing for the return, so an early refusal shows as actions that were never
 * sent.
 */
#include "app/wake/remote_wake_controller.h"

#include "app/common/failures.h"
#include "app/wake/wake_identifiers.h"
#include "tests/app/wake/running_task.h"
#include "tests/app/wake/scripted_wake_link.h"
#include "tests/app/wake/scripted_wake_target.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/pending_work.h"

#include <gtest/gtest.h>

#include <chrono>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// A controller whose port speaks to a scripted mediator and target, with wake records in memory.
class ControllerTest : public ::testing::Test
{
protected:
    // Probes the test left hanging get their answers, those that began while others hung
    // included, until no run it started waits on the clock any more.
    ~ControllerTest() override
    {
        // Runs before any member is destroyed, so whatever still waits on the clock can finish
        // while the objects it uses exist. An answered probe may start another, hence the repeated
        // advance; the limit of 24 turns a run that never stops into a failed expectation instead
        // of an endless loop.
        for (int hang = 0; hang < 24 && relay.m_clock.activeTimers() > 0; ++hang)
            relay.m_clock.advance(ScriptedWakeActions::hangingFor);
        EXPECT_EQ(relay.m_clock.activeTimers(), 0);
        EXPECT_TRUE(settlePendingWork());
    }

    // Runs `task`, moving the clock on 2 s at a time while it waits.
    template <typename T>
    RunningTask<T> drive(QCoro::Task<T> task)
    {
        // The task is held here before the clock first moves, so one that never waits is already
        // done and costs no scripted time. The limit is 1000 steps of 1 s, well beyond the
        // controller's 180 s. A task still waiting after that is returned unfinished, which
        // callers can tell from done().
        RunningTask<T> running(std::move(task));
        for (int step = 0; step < 1000 && !running.done(); ++step)
            relay.m_clock.advance(1s);
        return running;
    }

    std::vector<ScriptedWakeActions::Call> sent(const char *action) const { return actions.of(QLatin1String(action)); }

    // The journal record of a test that proved `proof`.
    static Json verifiedRecord(const WakeProof &proof)
    {
        // The proof's fields are merged in beside the phase, not nested under a key. Tests compare
        // whole records with this, so an extra or missing field fails them.
        Json record{{"phase", "verified"}};
        record.update(proof.toJson());
        return record;
    }

    // Declaration order matters from here to the controller: each member is built from ones above
    // it, and destruction runs the other way. Tests edit the records map directly to set up what
    // the journal holds.
    ScriptedWakeRelay relay;
    ScriptedWakeActions actions;
    ScriptedWakeRoute target{relay, actions};
    std::map<QString, Json> records;
    MemoryWakeJournal journal{records};
    SignedResourceWakePort port{
        relay,
        Json::object(),
        testPortId(),
        [this](WakeRoute route, QString testId, WakeMode mode, QString nonce) -> QCoro::Task<> {
            // Preparing goes through the same scripted actions as everything else, so tests can
            // check that power.prepare was or was not sent.
            const Json value{{"test_id", testId}, {"mode", wakeModeName(mode)}, {"nonce", nonce}};
            QCoro::Task<Json> preparing = actions.request(route.target, QStringLiteral("power.prepare"), value, {});
            co_await std::move(preparing);
        },
        actions,
        [](QString, Json) -> QCoro::Task<> { co_return; }};
    QStringList progress;
    // The scope check passes by default; tests of a changed account build their own controller.
    // The last two values are how long a test waits for the return and the pause between probes.
    RemoteWakeController controller{journal, port,  [] { return true; }, [this](QString text) { progress << text; },
                                    relay.clock(), 180s, 2s};
};

TEST_F(ControllerTest, AControllerWhoseAccountChangedMidwayGoesNoFurther)
{
    bool valid = false;
    RemoteWakeController changed{journal, port, [&valid] { return valid; }, {}, relay.clock(), 180s, 2s};
    // With the scope invalid from the start not even a probe goes out, which the empty call list
    // below confirms.
    const RunningTask<WakeProof> test = drive(changed.test(target.route, WakeMode::Sleep));
    EXPECT_EQ(failureMessage([&] { test.result(); }), RemoteWakeController::scopeChanged);
    // The empty proof would fail as stale by itself, so getting scopeChanged shows that the scope
    // is checked first.
    const RunningTask<void> execute = drive(changed.execute(target.route, WakeProof{}, QString(64, u'd'), QString(16, u'x')));
    EXPECT_EQ(failureMessage([&] { execute.result(); }), RemoteWakeController::scopeChanged);
    EXPECT_TRUE(actions.calls.empty());
    EXPECT_TRUE(records.empty());

    // Valid for the first look at the target only.
    int looks = 0;
    // The counter makes the first check pass and every later one fail, so the run is stopped
    // between its first look and the reservation.
    RemoteWakeController leaving{journal, port, [&looks] { return ++looks <= 1; }, {}, relay.clock(), 180s, 2s};
    const RunningTask<WakeProof> left = drive(leaving.test(target.route, WakeMode::Sleep));
    EXPECT_EQ(failureMessage([&] { left.result(); }), RemoteWakeController::scopeChanged);
    EXPECT_TRUE(sent("power.reserve").empty());
    EXPECT_TRUE(sent("power.signal").empty());
}

TEST_F(ControllerTest, ASleepTestWithoutASleepCounterPreparesNothing)
{
    // A sleep is proven by its counter rising, so without a starting value there is nothing to
    // compare with. The run stops before reserving, and the target is never put to sleep for a
    // test that could not succeed.
    target.state = [](int) { return TargetState{.sleepCounter = std::nullopt}; };
    const RunningTask<WakeProof> run = drive(controller.test(target.route, WakeMode::Sleep));
    EXPECT_EQ(failureMessage([&] { run.result(); }), "wake_power_evidence_unavailable");
    EXPECT_TRUE(sent("power.reserve").empty());
    EXPECT_TRUE(sent("power.prepare").empty());
    EXPECT_TRUE(sent("power.signal").empty());
    EXPECT_TRUE(records.empty());
}

TEST_F(ControllerTest, TheReturnMustFitTheModeTheTestAndTheBoot)
{
    struct Case
    {
        const char *name;
        WakeMode mode;
        std::function<std::optional<TargetState>(int)> state;
        int provenAtProbe; // -1: never, the test times out
    };
    // What the target reports before it sleeps: the baseline that later probes are measured
    // against.
    const TargetState before;
    // The test name "armed" stands for the test being run, in contrast to "wake-another-test"
    // below.
    const auto returned = [](const char *boot, std::int64_t counter, const char *test, const char *mode) {
        return TargetState{.boot = QLatin1String(boot),
                           .sleepCounter = counter,
                           .preparedTest = QLatin1String(test),
                           .confirmedMode = QLatin1String(mode)};
    };
    // Probe 0 is the look before the signal, so a return can be proven from probe 1 on. The first
    // case has the right test, mode and a counter of 5, and fails on the boot alone.
    const Case cases[] = {
        {"a new boot in a sleep test is a reboot, not a return", WakeMode::Sleep,
         [&](int probe) { return probe == 0 ? before : returned("boot-2", 5, "armed", "sleep"); }, -1},
        {"a shutdown test is proven by a new boot whatever the counters", WakeMode::Shutdown,
         [&](int probe) -> std::optional<TargetState> {
             if (probe == 0)
                 return before;
             if (probe < 3)
                 return std::nullopt; // off, then booting
             return returned("boot-2", 0, "armed", "shutdown");
         },
         3},
        {"a raised counter of another test or mode proves nothing", WakeMode::Sleep,
         [&](int probe) {
             // Probe 1 has the wrong test and probe 2 the wrong mode, both with the counter
             // already at 5. Neither may end the run, neither as a proof nor as a failure; probe 3
             // matches in everything and proves it.
             if (probe == 0)
                 return before;
             if (probe == 1)
                 return returned("boot-1", 5, "wake-another-test", "sleep");
             if (probe == 2)
                 return returned("boot-1", 5, "armed", "hibernate");
             return returned("boot-1", 5, "armed", "sleep");
         },
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one target, controller and clock. The probe count must restart because
        // the scripts go by its number, while the clock runs on, so elapsed time is measured from
        // a start taken per case.
        target.probes = 0;
        target.state = c.state;
        const qint64 started = relay.clock().wallMs();
        const RunningTask<WakeProof> run = drive(controller.test(target.route, c.mode));
        ASSERT_TRUE(run.done());
        ASSERT_TRUE(target.armed.has_value()) << failureMessage([&] { run.result(); }).toStdString();
        if (c.provenAtProbe < 0) {
            EXPECT_EQ(failureMessage([&] { run.result(); }),
                      "Пробуждение не подтверждено. Возможно, потребуется включить компьютер вручную.");
            // The first look, then one every 2 s until 180 s have passed since the signal.
            EXPECT_EQ(target.probes, 1 + 90);
            EXPECT_GE(relay.clock().wallMs() - started, 180'000);
            // A timeout leaves the record at the phase it had reached, so it can never pass for a
            // verified one.
            EXPECT_EQ(records.at(*target.armed).at("phase"), "signal_attempted");
            continue;
        }
        const WakeProof proof = run.result();
        // Probes are numbered from 0, so proof at probe 3 means 4 probes, and none after the
        // proof.
        EXPECT_EQ(target.probes, c.provenAtProbe + 1);
        EXPECT_EQ(proof.testId, *target.armed);
        EXPECT_EQ(proof.mode, c.mode);
        EXPECT_EQ(proof.binding, target.route.binding());
        // A proof holds for 604800 s, seven days from when it was checked.
        EXPECT_EQ(proof.expires, proof.checked.plus(604800s));
        EXPECT_EQ(records.at(proof.testId), verifiedRecord(proof));
    }
}

TEST_F(ControllerTest, TheTargetsPowerTestErrorFailsTheTest)
{
    // The error comes with the first probe after the signal. Two probes in all show that the run
    // ends there instead of waiting out its 180 s, and the target's own error text is passed on
    // unchanged.
    target.state = [](int probe) {
        return probe == 0 ? TargetState{} : TargetState{.powerTestError = QStringLiteral("wake_sleep_refused")};
    };
    const RunningTask<WakeProof> run = drive(controller.test(target.route, WakeMode::Sleep));
    EXPECT_EQ(failureMessage([&] { run.result(); }), "wake_sleep_refused");
    EXPECT_EQ(target.probes, 2);
    ASSERT_EQ(sent("power.signal").size(), 1u);
    EXPECT_EQ(sent("power.signal")[0].commandId, target.armed);
}

TEST_F(ControllerTest, MalformedCommandIdsAreRefusedBeforeAnythingIsSent)
{
    // Fresh but not in the journal. The runs still fail on the format of the id or digest, so that
    // is what gets reported ahead of the missing record.
    const WakeProof proof = WakeProof::fresh(target.route.binding(), wakeTestId(), WakeMode::Sleep,
                                             WakeTime::fromUnixMs(relay.clock().wallMs()));
    // The first id is 15 characters long; the second has 16 but contains a dot.
    for (const QString &id : {QStringLiteral("fifteen-chars-x"), QStringLiteral("command.00000001")}) {
        const RunningTask<void> run = drive(controller.execute(target.route, proof, QString(64, u'd'), id));
        EXPECT_EQ(failureMessage([&] { run.result(); }), "wake_request_invalid");
    }
    // So are digests that are not 64 lower-case hex digits.
    for (const QString &digest : {QString(64, u'D'), QString(63, u'd'), QString(64, u'g')}) {
        const RunningTask<void> run = drive(controller.execute(target.route, proof, digest, QStringLiteral("command-0000000001")));
        EXPECT_EQ(failureMessage([&] { run.result(); }), "wake_request_invalid");
    }
    EXPECT_TRUE(actions.calls.empty());
    EXPECT_TRUE(records.empty());
}

TEST_F(ControllerTest, ARequestIsSentOnlyUnderARecordedFreshProofAndNeverTwice)
{
    const WakeProof proof = WakeProof::fresh(target.route.binding(), wakeTestId(), WakeMode::Sleep,
                                             WakeTime::fromUnixMs(relay.clock().wallMs()));
    // From here each step changes one record or the proof and runs the same id again, so each
    // outcome has a single cause.
    records[proof.testId] = verifiedRecord(proof);
    const QString digest(64, u'd');
    const QString id = QStringLiteral("command-0000000001");
    const auto run = [&](const WakeProof &used) {
        return failureMessage([&] { drive(controller.execute(target.route, used, digest, id)).result(); });
    };

    EXPECT_EQ(run(WakeProof{}), RemoteWakeController::verificationStale);
    // A fresh proof its test never recorded as verified sends nothing.
    records[proof.testId] = Json{{"phase", "signal_attempted"}, {"binding", proof.binding}};
    EXPECT_EQ(run(proof), RemoteWakeController::verificationNotRecorded);
    records[proof.testId] = verifiedRecord(proof);
    // The binding ties a request id to both its route and its digest, so an id reused for
    // different content can be told apart.
    const Json binding = journalBinding(target.route.binding(), digest).toStdString();
    records[id] = Json{{"phase", "wake_attempted"}, {"binding", "another"}};
    EXPECT_EQ(run(proof), RemoteWakeController::requestChanged);
    // Same request, but its record stops at the attempt, so whether it got through is unknown. It
    // is refused rather than risked twice.
    records[id] = Json{{"phase", "wake_attempted"}, {"binding", binding}};
    EXPECT_EQ(run(proof), RemoteWakeController::requestUnknown);
    // A request already submitted succeeds again without a signal, so repeating a finished call is
    // harmless.
    records[id] = Json{{"phase", "submitted"}, {"binding", binding}};
    EXPECT_EQ(run(proof), QString());
    EXPECT_TRUE(sent("power.signal").empty());
    EXPECT_EQ(records.at(id).at("phase"), "submitted");
}

TEST_F(ControllerTest, AProofThatExpiresWhileTheTargetWakesSendsNothing)
{
    // Checked a week ago less 10 s: it holds when the run starts and lapses before the target is ready.
    const WakeProof proof = WakeProof::fresh(target.route.binding(), wakeTestId(), WakeMode::Sleep,
                                             WakeTime::fromUnixMs(relay.clock().wallMs() - (604800 - 10) * 1000));
    records[proof.testId] = verifiedRecord(proof);
    // Probes 0 to 9 find nothing. At one every 2 s the target is ready after about 20 s, past the
    // 10 s the proof had left.
    target.state = [](int probe) -> std::optional<TargetState> {
        if (probe < 10)
            return std::nullopt;
        return TargetState{};
    };
    const QString id = QStringLiteral("command-0000000002");
    const RunningTask<void> run = drive(controller.execute(target.route, proof, QString(64, u'd'), id));
    EXPECT_EQ(failureMessage([&] { run.result(); }), RemoteWakeController::verificationStale);
    // The one signal is the wake itself. Freshness is checked again once the target is up, so the
    // record stays at the attempt and never reaches submitted.
    EXPECT_EQ(sent("power.signal").size(), 1u);
    EXPECT_EQ(records.at(id).at("phase"), "wake_attempted");
}

TEST_F(ControllerTest, ATestOfATargetThatIsNotReadyOrNotTheRoutesPreparesNothing)
{
    struct Case
    {
        const char *name;
        WakeMode mode;
        TargetState first;
        QString failure;
    };
    // Each case spoils one field of a state that is otherwise acceptable. The missing counter has
    // to be the one for the mode under test, which is why that case hibernates.
    const Case cases[] = {
        {"not ready", WakeMode::Sleep, {.ready = false}, RemoteWakeController::targetNotReady},
        {"its probe not completed", WakeMode::Sleep, {.probeCompleted = false}, RemoteWakeController::targetNotReady},
        {"no hibernation counter", WakeMode::Hibernate, {.hibernateCounter = std::nullopt},
         RemoteWakeController::evidenceUnavailable},
        {"another configuration", WakeMode::Sleep, {.configuration = QString(64, u'e')},
         RemoteWakeController::observationUntrusted},
        {"no boot", WakeMode::Sleep, {.boot = QString()}, RemoteWakeController::observationUntrusted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        target.state = [&c](int) { return c.first; };
        const RunningTask<WakeProof> run = drive(controller.test(target.route, c.mode));
        EXPECT_EQ(failureMessage([&] { run.result(); }), c.failure);
        EXPECT_TRUE(sent("power.reserve").empty());
        EXPECT_TRUE(sent("power.prepare").empty());
        EXPECT_TRUE(records.empty());
    }
}

TEST_F(ControllerTest, ASecondRunOfOneControllerIsRefused)
{
    actions.clock = &relay.clock();
    actions.hangs = [](const ScriptedWakeActions::Call &call) { return call.action == "power.probe"; };
    // Started without drive, so the clock stands still and the run stays stuck on its first probe
    // while the others are tried.
    RunningTask<WakeProof> first(controller.test(target.route, WakeMode::Sleep));
    ASSERT_FALSE(first.done());
    const RunningTask<WakeProof> second(controller.test(target.route, WakeMode::Sleep));
    EXPECT_EQ(failureMessage([&] { second.result(); }), "wake_test_not_admitted");
    // An idle controller would look at the empty proof and call it stale; a busy one refuses
    // before that, with the same text as for a malformed request.
    const RunningTask<void> execute(controller.execute(target.route, WakeProof{}, QString(64, u'd'), QString(16, u'x')));
    EXPECT_EQ(failureMessage([&] { execute.result(); }), "wake_request_invalid");
}

} // namespace
} // namespace brevanta::test
