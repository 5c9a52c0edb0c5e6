#include "app/wake/native_power_transition.h"

#include "app/common/failures.h"
#include "app/common/programs.h"
#include "app/wake/linux_state_files.h"
#include "app/wake/native_clocks.h"
#include "app/wake/wake_commands.h"
#include "tests/app/wake/running_task.h"
#include "tests/app/wake/scripted_clocks.h"
#include "tests/app/wake/wake_fakes.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

constexpr qint64 bootSeconds = test::ScriptedClocks::bootSeconds;
// These command lines are compared with the recorded calls word for word, so a changed option or
// property order in the transition has to be repeated here.
const QString suspendShow = QStringLiteral("systemctl show systemd-suspend.service --property=InvocationID,ActiveState,Result");
const QString hibernateShow =
    QStringLiteral("systemctl show systemd-hibernate.service --property=InvocationID,ActiveState,Result");
const QString suspendJournal =
    QStringLiteral("journalctl --boot=0 --unit=systemd-suspend.service --no-pager --output=json --lines=12");

using test::ScriptedClocks;

// The monotonic reading at the start of a test in microseconds, the unit of the journal's
// timestamps. An entry at t0 + 1 is just late enough to count, and one at t0 - 1 is from before
// the request.
const qint64 t0 = bootSeconds * 1000000;

// By default this is an entry that proves a sleep. The changes are a JSON object whose keys
// replace the default ones, so a test can spoil a single field and keep the rest valid.
std::string journalLine(const std::string &changes = "")
{
    Json entry{{"_UID", "0"},
               {"_SYSTEMD_UNIT", "systemd-suspend.service"},
               {"SLEEP", "suspend"},
               {"__MONOTONIC_TIMESTAMP", std::to_string(t0 + 1)},
               {"PRIORITY", "6"},
               {"MESSAGE", "System returned from sleep state."}};
    // Json::parse() throws on empty text, so the default argument must not reach it.
    if (!changes.empty())
        entry.update(Json::parse(changes));
    return entry.dump() + "\n";
}

class NativePowerTransitionTest : public ::testing::Test
{
protected:
    // Both units begin as finished and successful. Their ids a1 and h1 are the baseline that a
    // later run has to differ from.
    NativePowerTransitionTest()
    {
        fakes.write("show-systemd-suspend.service", "InvocationID=a1\nActiveState=inactive\nResult=success\n");
        fakes.write("show-systemd-hibernate.service", "InvocationID=h1\nActiveState=inactive\nResult=success\n");
    }

    // The state the fakes show once the request has returned.
    void afterRequest(const std::string &verb, const std::string &relative, const std::string &text)
    {
        // For the verb "suspend" a counter file thus lies under after-suspend/ with its usual
        // relative path behind it.
        fakes.write("after-" + verb + "/" + relative, text);
    }

    // Moves the clock one second at a time while the task waits between its passes.
    template <typename T>
    void passUntilDone(const test::RunningTask<T> &task)
    {
        while (!task.done()) {
            ASSERT_TRUE(test::waitUntil([&] { return task.done() || clock.timerDueWithin(1s); }));
            // The wait may also have ended because the task finished. Advancing then would add a
            // second and spoil checks such as the 30'000 ms below.
            if (!task.done())
                clock.advance(1s);
        }
    }

    // result() throws what the task failed with, and only a Failure is turned into text here. The
    // fixed text at the end makes an unexpected success show up as a mismatch.
    template <typename T>
    QString failureText(const test::RunningTask<T> &task)
    {
        try {
            task.result();
        } catch (const Failure &failure) {
            return failure.message();
        }
        return QStringLiteral("(no failure)");
    }

    int showCalls() const { return int(fakes.calls().count(suspendShow)); }

    // The order of these members matters: clocks is built from clock and fakes, and transition
    // from all three. Members are constructed from top to bottom and destroyed in reverse, so
    // nothing is used before it exists.
    test::WakeFakes fakes;
    test::ManualClock clock;
    ScriptedClocks clocks{clock, fakes};
    NativePowerTransition transition{clock, fakes.root(), clocks};
};

// The counter goes from 4 to 5. The expected calls end with the second look at the unit, so the
// journal is not read once the counter has given the proof, and the clock never has to move.
TEST_F(NativePowerTransitionTest, ARisenCounterProvesTheReturnInTheFirstPassAfterResuming)
{
    fakes.write("sys/power/suspend_stats/success", "4\n");
    afterRequest("suspend", "sys/power/suspend_stats/success", "5\n");
    afterRequest("suspend", "suspended-ms", "1500");
    test::RunningTask<void> task(transition.run(WakeMode::Sleep));
    ASSERT_TRUE(task.finish());
    EXPECT_NO_THROW(task.result());
    EXPECT_EQ(fakes.calls(), (QStringList{suspendShow, "systemctl --no-ask-password suspend", suspendShow}));
}

// No counter file exists here, so the journal is consulted after the unit. Text that is not JSON,
// an array and an entry from t0 - 1 come first and must be passed over to reach the valid entry at
// t0 + 1.
TEST_F(NativePowerTransitionTest, WithoutACounterTheJournalLineProvesASleep)
{
    afterRequest("suspend", "suspended-ms", "400");
    fakes.write("journal", "not json\n[1]\n" + journalLine(R"({"__MONOTONIC_TIMESTAMP":")" + std::to_string(t0 - 1) + "\"}")
                               + journalLine());
    test::RunningTask<void> task(transition.run(WakeMode::Sleep));
    ASSERT_TRUE(task.finish());
    EXPECT_NO_THROW(task.result());
    EXPECT_EQ(fakes.calls(),
              (QStringList{suspendShow, "systemctl --no-ask-password suspend", suspendShow, suspendJournal}));
}

// The journal text alone would prove the return, but the exit code 1 voids it. The failure does
// not end the wait either: the journal is read again in each of the thirty passes.
TEST_F(NativePowerTransitionTest, AJournalThatFailsProvesNothing)
{
    afterRequest("suspend", "suspended-ms", "400");
    fakes.write("journal", journalLine());
    fakes.write("journal.exit", "1");
    test::RunningTask<void> task(transition.run(WakeMode::Sleep));
    passUntilDone(task);
    EXPECT_EQ(failureText(task), "Подтверждение возврата из режима питания не получено");
    EXPECT_EQ(fakes.calls().count(suspendJournal), 30);
}

// The id changes from a1 to a2, which marks a new run, and the unit ended with success after 700
// ms of suspension. No counter or journal is set up, so this is the only proof on offer.
TEST_F(NativePowerTransitionTest, ANewRunOfTheUnitEndedWithSuccessProvesTheReturnOnlyAfterSuspension)
{
    afterRequest("suspend", "show-systemd-suspend.service", "InvocationID=a2\nActiveState=inactive\nResult=success\n");
    afterRequest("suspend", "suspended-ms", "700");
    test::RunningTask<void> proven(transition.run(WakeMode::Sleep));
    ASSERT_TRUE(proven.finish());
    EXPECT_NO_THROW(proven.result());

    // The first row suspends long enough but its run failed, and the second succeeded with only
    // 399 ms shown. Both carry a fresh id, so they do not pass for the earlier run.
    const std::vector<std::pair<std::string, std::string>> unproven{
        {"InvocationID=a3\nActiveState=inactive\nResult=exit-code\n", "2000"},
        {"InvocationID=a4\nActiveState=inactive\nResult=success\n", "399"},
    };
    for (const auto &[shown, suspended] : unproven) {
        afterRequest("suspend", "show-systemd-suspend.service", shown);
        afterRequest("suspend", "suspended-ms", suspended);
        test::RunningTask<void> task(transition.run(WakeMode::Sleep));
        // The test does not move the clock here: a new run that proves nothing ends the transition
        // without waiting out the thirty passes, and with a different message.
        ASSERT_TRUE(task.finish());
        EXPECT_EQ(failureText(task), "Системная служба не подтвердила успешный переход питания") << shown;
    }
}

// Nothing changes after the request. The unit is shown once before it and once in each pass, 1 +
// 30 = 31 times, and thirty waits of a second add up to 30'000 ms. Without suspended time the
// journal is not opened at all.
TEST_F(NativePowerTransitionTest, AComputerThatNeverSleepsFailsAfterThirtyPasses)
{
    test::RunningTask<void> task(transition.run(WakeMode::Sleep));
    passUntilDone(task);
    EXPECT_EQ(failureText(task), "Подтверждение возврата из режима питания не получено");
    EXPECT_EQ(showCalls(), 31);
    EXPECT_FALSE(fakes.calls().contains(suspendJournal));
    EXPECT_EQ(clock.monotonicMs(), 30'000);
}

TEST_F(NativePowerTransitionTest, JournalLinesOfAnotherKindUnitPriorityOrUserProveNothing)
{
    afterRequest("suspend", "suspended-ms", "5000");
    // Each entry differs from the valid one in a single field: user, unit, priority, kind of
    // sleep, and finally a time before the start. Every one of those checks is thus needed on its
    // own.
    fakes.write("journal", journalLine(R"({"_UID":"1000"})") + journalLine(R"({"_SYSTEMD_UNIT":"other.service"})")
                               + journalLine(R"({"PRIORITY":"5"})") + journalLine(R"({"SLEEP":"hibernate"})")
                               + journalLine(R"({"__MONOTONIC_TIMESTAMP":")" + std::to_string(t0 - 1) + "\"}"));
    test::RunningTask<void> task(transition.run(WakeMode::Sleep));
    passUntilDone(task);
    EXPECT_EQ(failureText(task), "Подтверждение возврата из режима питания не получено");
    EXPECT_EQ(fakes.calls().count(suspendJournal), 30);
}

// The suspend counter rises from 4 to 5 as in the sleep test, yet it must not count for a
// hibernation, so the transition goes on to the journal.
TEST_F(NativePowerTransitionTest, AHibernationIsNeverProvenByTheCounterNorByAnOversizedJournal)
{
    fakes.write("sys/power/suspend_stats/success", "4\n");
    afterRequest("hibernate", "sys/power/suspend_stats/success", "5\n");
    afterRequest("hibernate", "suspended-ms", "60000");
    const std::string hibernated = journalLine(
        R"({"_SYSTEMD_UNIT":"systemd-hibernate.service","SLEEP":"hibernate","MESSAGE":"System returned from sleep operation 'hibernate'."})");
    // The line both past the collected limit and before it: an oversized journal is read as none.
    fakes.write("journal", hibernated + "\n" + std::string(131072, '\n') + hibernated);
    test::RunningTask<void> task(transition.run(WakeMode::Hibernate));
    passUntilDone(task);
    EXPECT_EQ(failureText(task), "Подтверждение возврата из режима питания не получено");
    // Later passes repeat the unit and journal calls, so only the calls up to the end of the first
    // pass are compared.
    EXPECT_EQ(fakes.calls().mid(0, 4),
              (QStringList{hibernateShow, "systemctl --no-ask-password hibernate", hibernateShow,
                           "journalctl --boot=0 --unit=systemd-hibernate.service --no-pager --output=json --lines=12"}));

    // The same line, logged after the start of a second transition, proves it.
    Json later = Json::parse(hibernated);
    // The clock has moved on during the first transition, so the old stamp of t0 + 1 now lies
    // before the start. With the clock at 30'000 ms, for example, the new stamp is t0 +
    // 30'000'001.
    later["__MONOTONIC_TIMESTAMP"] = std::to_string(t0 + clock.monotonicMs() * 1000 + 1);
    fakes.write("journal", later.dump() + "\n");
    afterRequest("hibernate", "suspended-ms", "120000");
    test::RunningTask<void> proven(transition.run(WakeMode::Hibernate));
    ASSERT_TRUE(proven.finish());
    EXPECT_NO_THROW(proven.result());
}

// After a refusal there is no second look at the unit and no pass. No timer may be left on the
// clock, which covers the time limit of the request as well.
TEST_F(NativePowerTransitionTest, ARefusedRequestFailsAtOnce)
{
    fakes.write("suspend.exit", "1");
    test::RunningTask<void> task(transition.run(WakeMode::Sleep));
    ASSERT_TRUE(task.finish());
    EXPECT_EQ(failureText(task), "ОС не разрешила перевод питания. Проверьте местные разрешения или запрет сна");
    EXPECT_EQ(fakes.calls(), (QStringList{suspendShow, "systemctl --no-ask-password suspend"}));
    EXPECT_EQ(clock.activeTimers(), 0);
}

// Shutdown mode is turned down before any program starts. An unreadable unit state fails as well,
// because there would be no baseline to compare a later run with.
TEST_F(NativePowerTransitionTest, AShutdownModeAndAnUnreadableUnitStateAreRefused)
{
    test::RunningTask<void> shutdown(transition.run(WakeMode::Shutdown));
    ASSERT_TRUE(shutdown.finish());
    EXPECT_EQ(failureText(shutdown), "Для запуска после выключения ещё не подтверждён фоновый исполнитель");
    EXPECT_TRUE(fakes.calls().isEmpty());

    fakes.write("show.exit", "3");
    test::RunningTask<void> unreadable(transition.run(WakeMode::Sleep));
    ASSERT_TRUE(unreadable.finish());
    EXPECT_EQ(failureText(unreadable), "Недоступно системное подтверждение режима питания");
}

// A zombie counts as ended, since it has stopped running and only waits to be reaped.
bool running(const std::string &pid)
{
    const std::string stat = test::readText("/proc/" + pid + "/stat");
    // The state letter stands two characters after the last closing bracket. Searching from the
    // end matters because the program name inside the brackets may itself hold spaces or brackets:
    // in "12 (a) b) S 1" this finds the S. The check for empty text must come first, as substr(1,
    // 1) on an empty string throws.
    return !stat.empty() && stat.substr(stat.rfind(')') + 2, 1) != "Z";
}

TEST_F(NativePowerTransitionTest, AHangingRequestIsTerminatedAfterTenSeconds)
{
    fakes.write("suspend.hang", "term");
    test::RunningTask<void> task(transition.run(WakeMode::Sleep));
    // The second call is the request itself. The clock must not move before it has been made, or
    // the ten seconds would not be counted from its start.
    ASSERT_TRUE(fakes.waitForCalls(2));
    // One millisecond short of the limit the task is still waiting, and the next millisecond
    // completes the ten seconds.
    clock.advance(9999ms);
    EXPECT_FALSE(task.done());
    clock.advance(1ms);
    ASSERT_TRUE(task.finish());
    EXPECT_THROW(task.result(), TimeoutFailure);
    EXPECT_FALSE(running(QString::fromStdString(fakes.read("suspend.pid")).trimmed().toStdString()));
}

// Termination is tried at ten seconds and the kill follows at twelve. The task stays unfinished in
// between, so a caller does not hear of the time-out while the program is still alive.
TEST_F(NativePowerTransitionTest, ARequestThatIgnoresTerminationIsKilledTwoSecondsLater)
{
    fakes.write("suspend.hang", "ignore");
    test::RunningTask<void> task(transition.run(WakeMode::Sleep));
    ASSERT_TRUE(fakes.waitForCalls(2));
    // Read while the program still runs. Trimming matters because the number becomes part of a
    // path under /proc.
    const std::string pid = QString::fromStdString(fakes.read("suspend.pid")).trimmed().toStdString();
    clock.advance(10s);
    EXPECT_TRUE(clock.timerDueWithin(2s));
    EXPECT_TRUE(running(pid));
    EXPECT_FALSE(task.done());
    clock.advance(2s);
    ASSERT_TRUE(task.finish());
    EXPECT_THROW(task.result(), TimeoutFailure);
    EXPECT_FALSE(running(pid));
}

// Unlike run(), shutdown() does not look at a unit first and waits for no proof afterwards: one
// call is all it makes.
TEST_F(NativePowerTransitionTest, ShutdownAsksWithInhibitorsCheckedAndNamesEachFailure)
{
    test::RunningTask<void> accepted(transition.shutdown());
    ASSERT_TRUE(accepted.finish());
    EXPECT_NO_THROW(accepted.result());
    EXPECT_EQ(fakes.calls(), QStringList{"systemctl --check-inhibitors=yes --no-ask-password poweroff"});

    fakes.write("poweroff.exit", "1");
    test::RunningTask<void> refused(transition.shutdown());
    ASSERT_TRUE(refused.finish());
    EXPECT_EQ(failureText(refused), "ОС не разрешила штатное выключение");

    fakes.write("poweroff.hang", "term");
    test::RunningTask<void> unknown(transition.shutdown());
    // The count covers the whole test: the accepted and the refused request were calls one and
    // two.
    ASSERT_TRUE(fakes.waitForCalls(3));
    clock.advance(10s);
    ASSERT_TRUE(unknown.finish());
    EXPECT_EQ(failureText(unknown), "Результат запроса выключения неизвестен");
    // An unknown outcome of a shutdown is a message, not a time-out.
    bool timedOut = false;
    // The result is read a second time because failureText() gives only the message, and here the
    // type of the failure is what counts.
    try {
        unknown.result();
    } catch (const TimeoutFailure &) {
        timedOut = true;
    } catch (const Failure &) {
    }
    EXPECT_FALSE(timedOut);
}

TEST_F(NativePowerTransitionTest, IsSafeToReleaseOnlyWithoutSleepJobsOrRunningSleepUnits)
{
    // Starts a new check on each use, so it sees the files as they are at that moment. EXPECT_TRUE
    // is used because ASSERT_TRUE cannot stand in a function that returns a value.
    const auto safe = [&] {
        test::RunningTask<bool> task(transition.safeToRelease());
        EXPECT_TRUE(task.finish());
        return task.result();
    };
    EXPECT_TRUE(safe());
    EXPECT_EQ(fakes.calls(), (QStringList{"systemctl list-jobs --no-legend --no-pager", suspendShow, hibernateShow}));

    // A sleep target counts wherever it stands on the line, so "sleep.target" without a job number
    // is found, and so is a name followed by a tab.
    for (const char *jobs : {"12 suspend.target start waiting\n", "3 hybrid-sleep.target start running",
                             "sleep.target", "1 suspend-then-hibernate.target\tstart"}) {
        fakes.write("list-jobs", jobs);
        EXPECT_FALSE(safe()) << jobs;
    }
    // Target names are matched whole: neither a longer beginning nor an added letter at the end
    // counts as a sleep job.
    fakes.write("list-jobs", "4 mysuspend.target start waiting\n7 suspend.targets start\n");
    EXPECT_TRUE(safe());

    // A failed unit is no longer at work and does not hold up the release, whereas an activating
    // one does.
    fakes.write("show-systemd-hibernate.service", "ActiveState=failed\n");
    EXPECT_TRUE(safe());
    fakes.write("show-systemd-hibernate.service", "ActiveState=activating\n");
    EXPECT_FALSE(safe());

    // The unit is put back to inactive so that the failing list-jobs alone can cause the next
    // answer. An unknown job list is treated like a pending sleep.
    fakes.write("show-systemd-hibernate.service", "ActiveState=inactive\n");
    fakes.write("list-jobs.exit", "1");
    EXPECT_FALSE(safe());
}

// The start time is an inclusive bound: an entry at t0 + 1 holds for a start at t0 + 1 but not for
// one at t0 + 2.
TEST(LinuxWakeJournalEvidence, HoldsOnlyForRootsReturnMessageOfTheUnitAfterTheStart)
{
    const Json good = Json::parse(journalLine());
    EXPECT_TRUE(linuxWakeJournalEvidence(good, QStringLiteral("systemd-suspend.service"), WakeMode::Sleep, t0));
    EXPECT_TRUE(linuxWakeJournalEvidence(good, QStringLiteral("systemd-suspend.service"), WakeMode::Sleep, t0 + 1));
    EXPECT_FALSE(linuxWakeJournalEvidence(good, QStringLiteral("systemd-suspend.service"), WakeMode::Sleep, t0 + 2));
    EXPECT_FALSE(linuxWakeJournalEvidence(good, QStringLiteral("systemd-hibernate.service"), WakeMode::Hibernate, t0));

    // Values must have the right type as well as the right content, so the number 0 is refused
    // where the text "0" holds. A timestamp must be text made wholly of digits, and the 23-digit
    // one is too large for 64 bits.
    const std::vector<std::pair<std::string, bool>> changes{
        {R"({"MESSAGE":"System returned from sleep operation 'suspend'."})", true},
        {R"({"MESSAGE":"System returned from sleep operation 'hibernate'."})", false},
        {R"({"MESSAGE":"System is tired."})", false},
        {R"({"_UID":0})", false},
        {R"({"_UID":"1000"})", false},
        {R"({"PRIORITY":6})", false},
        {R"({"PRIORITY":"5"})", false},
        {R"({"_SYSTEMD_UNIT":"systemd-hibernate.service"})", false},
        {R"({"SLEEP":"hibernate"})", false},
        {R"({"__MONOTONIC_TIMESTAMP":1000000001})", false},
        {R"({"__MONOTONIC_TIMESTAMP":"1000000001x"})", false},
        {R"({"__MONOTONIC_TIMESTAMP":"99999999999999999999999"})", false},
    };
    for (const auto &[change, holds] : changes) {
        // Each change is applied to a new copy, so the changes do not pile up from row to row.
        Json entry = good;
        entry.update(Json::parse(change));
        EXPECT_EQ(linuxWakeJournalEvidence(entry, QStringLiteral("systemd-suspend.service"), WakeMode::Sleep, t0), holds)
            << change;
    }
}

// Clocks answered from fixed readings, or refused.
class FixedClocks final : public CLibrary
{
public:
    // The odd nanoseconds show that fractions are cut off. The readings of 10.500999999 s and
    // 8.200000999 s must count as 10'500 ms and 8'200 ms, which leaves 2'300 ms suspended.
    int clockGettime(int clockId, void *record) override
    {
        if (refuse)
            return -1;
        if (clockId == 7)
            test::writeClockRecord(record, 10, 500'999'999);
        else
            test::writeClockRecord(record, 8, 200'000'999);
        return 0;
    }
    void *calloc(std::size_t count, std::size_t size) override { return noMemory ? nullptr : CLibrary::calloc(count, size); }

    bool refuse = false;
    // Makes the allocation fail, to cover the case where there is no memory for the clock record.
    bool noMemory = false;
};

// Both clocks run on by a millisecond between reads, as on a busy machine, and nothing was
// suspended.
class RunningClocks final : public CLibrary
{
public:
    int clockGettime(int, void *record) override
    {
        // The first read gives 8.200 s, the second 8.201 s and so on, whichever clock is asked
        // for.
        test::writeClockRecord(record, 8, 200'000'000 + 1'000'000 * reads++);
        return 0;
    }

    int reads = 0;
};

// An optional minus sign and digits are accepted, with nothing before or after them. Twenty nines
// do not fit into 64 bits and give no value instead of a wrapped one.
TEST(LinuxStateFiles, ADecimalIntegerIsTheWholeTextOrNothing)
{
    EXPECT_EQ(decimalInteger(QStringLiteral("12")), 12);
    EXPECT_EQ(decimalInteger(QStringLiteral("-3")), -3);
    for (const char *text : {"", "+5", " 7", "7 ", "0x1f", "1e3", "99999999999999999999"})
        EXPECT_EQ(decimalInteger(QString::fromLatin1(text)), std::nullopt) << text;
}

// If the boot clock is read first, the plain difference is 8'200 - 8'201 = -1 ms and has to be
// raised to 0. In the other order it is 1, so both results are allowed.
TEST(NativeClocks, ASuspendedTimeIsNeverNegative)
{
    RunningClocks library;
    const qint64 suspended = nativeSuspendedMilliseconds(library);
    EXPECT_GE(suspended, 0);
    EXPECT_LE(suspended, 1) << "at most the time between the two reads";
    EXPECT_EQ(library.reads, 2);
}

TEST(NativeClocks, TakeTheSuspendedTimeAsBootMinusMonotonic)
{
    FixedClocks library;
    EXPECT_EQ(nativeSuspendedMilliseconds(library), 10'500 - 8'200);
    EXPECT_EQ(nativeMonotonicMicroseconds(library), 8'200'000);
    EXPECT_GE(nativeSuspendedMilliseconds(), 0);

    // Each round causes one fault, first a refused clock and then a failed allocation, and both
    // must end in the same message.
    for (const bool refuse : {true, false}) {
        FixedClocks failing;
        failing.refuse = refuse;
        failing.noMemory = !refuse;
        try {
            nativeSuspendedMilliseconds(failing);
            FAIL() << "no failure";
        } catch (const Failure &failure) {
            EXPECT_EQ(failure.message(), "wake_clock_unavailable");
        }
    }
}

// A program that does not start has no exit code, so the request must throw and not report a
// refusal.
TEST(PowerRequest, AProgramThatCannotStartIsAFailureNotAnAnswer)
{
    Programs::setOverride(QStringLiteral("systemctl"), QStringLiteral("/nonexistent/systemctl"));
    test::ManualClock clock;
    const QString failure = test::failureMessage(
        [&] { test::runTask(runPowerRequest({QStringLiteral("suspend")}, clock, QStringLiteral("не вовремя"))); });
    // The override is set through a static call and does not end with the test's scope, so it is
    // cleared before the result is checked.
    Programs::clearOverride(QStringLiteral("systemctl"));
    // Only the start of the message is compared, which leaves the wording after the colon open.
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Не удалось запустить /nonexistent/systemctl: "))) << failure.toStdString();
}

} // namespace
} // namespace brevanta
