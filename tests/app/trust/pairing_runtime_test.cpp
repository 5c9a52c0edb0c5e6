/*
 * Drives PairingRuntime with scripted callbacks and a manual clock, so that each phase, retry
 * delay and dropped step can be checked without a relay or a vault. A tick reads the pending
 * record, checks it against the context, reads the status and then submits, adopts, applies and
 * clears as the status demands. The fixture logs these calls and the shown phases, and it can hold
 * a status read, refuse an answer or take the context away during a chosen call. The tests compare
 * the logs, the phase and the number of active timers.
 */
#include "app/trust/pairing_runtime.h"

#include "app/common/completion.h"
#include "app/common/failures.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <deque>
#include <functional>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::runTask;

const QString invitation = QStringLiteral("0123456789abcdef0123456789abcdef");
// The scope the default pending record belongs to: its network and peer are this network and
// device.
const PairingContext signedIn{QStringLiteral("https://relay.example/kelvaro/"), QStringLiteral("net1"),
                              QStringLiteral("ctl1")};

Json completeStatus()
{
    // The scripted adopt does not check the packet; it only logs the body text, which the tests
    // look for in "adopt Ym9keQ==".
    return Json{{"phase", "complete"}, {"packet", {{"body", "Ym9keQ=="}, {"mac", "bWFj"}}}};
}

// The link's side of the runtime, scripted: each relay status comes from `statuses` in turn (the
// last one repeats), and every callback is counted.
struct Runtime : ::testing::Test
{
    // Declared before the runtime, which is given it on construction and so must be destroyed
    // first.
    test::ManualClock clock;
    std::optional<PairingContext> context = signedIn;
    Json pending{{"id", invitation}, {"network", "net1"}, {"target", "dev1"}, {"peer", "ctl1"}};
    std::deque<std::function<Json()>> statuses{[] { return Json{{"phase", "pending"}}; }};
    // While set, a status read waits for it.
    std::shared_ptr<Completion> statusGate;
    // The awaited call ("pending", "status N" for the Nth status read, or a call's first word)
    // during which the scope moves away.
    QString scopeMovesAt;

    // Makes adopt throw as it would for an answer whose check fails.
    bool refuseAnswer = false;
    // How many more times finishing the pairing finds the link busy.
    int busyApplies = 0;
    int pendingReads = 0;
    int statusReads = 0;
    // Calls that change something, in order, each with its argument; reads of the record and of
    // the status are only counted.
    QStringList calls;
    // The phase at each call of the last callback, so phases that pass within one tick can be seen
    // too.
    QStringList shown;

    PairingRuntime runtime{callbacks(), clock};

    PairingCallbacks callbacks()
    {
        return PairingCallbacks{
            [this] { return context; },
            [this] { return readPending(); },
            [this](QString id) { return readStatus(id); },
            [this](Json record, PairingContext scope) { return record_(QStringLiteral("submit ") + record.at("id").get<QString>() + u' ' + scope.device); },
            [this](Json packet) { return adopt(packet); },
            [this](PairingContext scope) { return apply(scope); },
            [this](QString id) { return record_(QStringLiteral("clear ") + id); },
            [this] { shown.append(runtime.phase()); },
        };
    }

    QCoro::Task<Json> readPending()
    {
        ++pendingReads;
        reached(QStringLiteral("pending"));
        co_return Json(pending);
    }

    QCoro::Task<Json> readStatus(QString id)
    {
        EXPECT_EQ(id, invitation);
        ++statusReads;
        // The read is counted and the scope moved before the gate, so a test can see that a held
        // read has begun.
        reached(QStringLiteral("status %1").arg(statusReads));
        // The local pointer keeps the gate alive while this read waits, even after a test has
        // emptied statusGate to let later reads through.
        if (const std::shared_ptr<Completion> gate = statusGate)
            co_await *gate;
        // The function is copied because pop_front destroys the one in the queue. It is called
        // last, and one that throws plays a failed request.
        const std::function<Json()> next = statuses.front();
        if (statuses.size() > 1)
            statuses.pop_front();
        co_return next();
    }

    QCoro::Task<> adopt(Json packet)
    {
        // Logged before the refusal, so a refused answer still counts as a call.
        note(QStringLiteral("adopt ") + packet.at("body").get<QString>());
        if (refuseAnswer)
            throw ValidationFailure(QStringLiteral("Ответ подключения не подтверждён кодом с основного устройства"));
        co_return;
    }

    QCoro::Task<> apply(PairingContext scope)
    {
        note(QStringLiteral("apply ") + scope.network);
        // Each busy attempt uses up one, so a value of 2 fails twice and the third attempt
        // succeeds.
        if (busyApplies > 0) {
            --busyApplies;
            throw StateRefusal(QStringLiteral("Завершение подключения временно отложено"));
        }
        co_return;
    }

    QCoro::Task<> record_(QString call)
    {
        note(call);
        co_return;
    }

    void note(const QString &call)
    {
        // The call is logged before the scope can move, so the list includes the call during which
        // it moved. The first word alone names the point: "submit <id> ctl1" is reached as
        // "submit".
        calls.append(call);
        reached(call.section(u' ', 0, 0));
    }

    void reached(const QString &point)
    {
        // Without a context the runtime has no scope, as after signing out. With scopeMovesAt
        // unset no point matches.
        if (point == scopeMovesAt)
            context.reset();
    }

    void tick() { runTask(runtime.tick()); }

    // The retry timer falls due exactly `delay` from now; moving the clock there runs its step.
    void expectRetryAfter(std::chrono::milliseconds delay)
    {
        // Checks the delay from both sides: nothing is due 1 ms earlier, and the one timer is due
        // at the delay itself. The step is counted by its status read, so this suits steps that
        // read the status once, not those that submit and read again.
        EXPECT_EQ(clock.activeTimers(), 1);
        EXPECT_FALSE(clock.timerDueWithin(delay - 1ms)) << delay.count();
        EXPECT_TRUE(clock.timerDueWithin(delay)) << delay.count();
        const int reads = statusReads;
        clock.advance(delay);
        EXPECT_EQ(statusReads, reads + 1);
    }
};

TEST_F(Runtime, TransientFailuresBackOffAndWaitingPollsEveryThreeSeconds)
{
    statuses = {[]() -> Json { throw Failure(QStringLiteral("Сервер недоступен")); }};
    tick();
    EXPECT_EQ(runtime.phase(), "retrying");
    EXPECT_EQ(runtime.message(), QStringLiteral("Связь временно недоступна. Подключение продолжится автоматически."));
    // The delay doubles from 6 to 12 to 24 seconds; the next doubling would be 48, so it is held
    // at 30 and stays there.
    for (const auto delay : {6s, 12s, 24s, 30s, 30s})
        expectRetryAfter(delay);
    EXPECT_EQ(runtime.phase(), "retrying");

    statuses = {[] { return Json{{"phase", "pending"}}; }};
    // The last failure has already set a 30 second timer, so the recovery shows only when that
    // falls due. From then on the step succeeds and the short polling interval applies.
    expectRetryAfter(30s);
    EXPECT_EQ(runtime.phase(), "waiting");
    EXPECT_EQ(runtime.message(), QStringLiteral("Ожидаем подтверждение. Повторно сканировать код не нужно."));
    expectRetryAfter(3s);
    expectRetryAfter(3s);
    // A pending status calls for nothing but another read: no request is submitted again.
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(Runtime, AnUnknownPairingIsSubmittedOnceAndAnAnswerCompletesIt)
{
    statuses = {[] { return Json{{"phase", "missing"}}; }, completeStatus};
    tick();
    // The order matters: the answer is adopted before it is applied, and the record is cleared
    // last, so that a step that fails earlier still finds it and can be repeated.
    EXPECT_EQ(calls, QStringList({QStringLiteral("submit %1 ctl1").arg(invitation), QStringLiteral("adopt Ym9keQ=="),
                                  QStringLiteral("apply net1"), QStringLiteral("clear %1").arg(invitation)}));
    EXPECT_EQ(shown, QStringList({"idle", "checking", "applying", "complete"}));
    EXPECT_EQ(runtime.message(), QStringLiteral("Устройство подключено. Можно отправлять поручения."));
    EXPECT_EQ(clock.activeTimers(), 0);

    // The cleared record leaves the completed phase showing.
    pending = Json();
    // A missing record otherwise shows "idle", which here would hide the success at the next tick.
    tick();
    EXPECT_EQ(runtime.phase(), "complete");
}

TEST_F(Runtime, ALinkBusyFinishingIsTriedAgainByTheTimer)
{
    statuses = {completeStatus};
    busyApplies = 2;
    tick();
    EXPECT_EQ(runtime.phase(), "retrying");
    expectRetryAfter(6s);
    EXPECT_EQ(runtime.phase(), "retrying");
    expectRetryAfter(12s);
    EXPECT_EQ(runtime.phase(), "complete");
    // One attempt in the tick and one in each of the two timer steps. The record is cleared once,
    // since a busy apply ends the step before that.
    EXPECT_EQ(calls.filter(QStringLiteral("apply")).size(), 3);
    EXPECT_EQ(calls.filter(QStringLiteral("clear")).size(), 1);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(Runtime, AnswersItCannotUseEndInInvalidResultWithoutRetry)
{
    const struct
    {
        const char *name;
        std::deque<std::function<Json()>> statuses;
        // Two reads when the status is missing: one before the submission and one after it. A
        // second "missing" ends the step, so the request is not submitted in a loop.
        int reads;
    } cases[] = {
        {"still missing after the request", {[] { return Json{{"phase", "missing"}}; }}, 2},
        {"complete without a packet", {[] { return Json{{"phase", "complete"}, {"packet", "x"}}; }}, 1},
        {"an unknown phase", {[] { return Json{{"phase", "done"}}; }}, 1},
        {"not an object", {[] { return Json::array(); }}, 1},
    };
    for (const auto &testCase : cases) {
        Runtime::statuses = testCase.statuses;
        // The count starts anew for each case, while the runtime goes on: "invalid_result" sets no
        // timer but does not keep the next tick from running.
        statusReads = 0;
        tick();
        EXPECT_EQ(runtime.phase(), "invalid_result") << testCase.name;
        EXPECT_EQ(statusReads, testCase.reads) << testCase.name;
        EXPECT_EQ(clock.activeTimers(), 0) << testCase.name;
    }
    EXPECT_EQ(calls.filter(QStringLiteral("adopt")).size(), 0);
}

TEST_F(Runtime, LastingRefusalsWaitForTheUser)
{
    const struct
    {
        const char *name;
        std::function<Json()> status;
        bool refuseAnswer;
        QString phase;
    } cases[] = {
        {"a blocked pairing", []() -> Json { throw PairingBlocked(QStringLiteral("Заблокировано")); }, false, "blocked"},
        {"a refusal of the relay", []() -> Json { throw ValidationFailure(QStringLiteral("Подключение требует проверки")); },
         false, "review_required"},
        {"malformed JSON", []() -> Json { return parseJson(std::string_view("{"), 10); }, false, "review_required"},
        {"an answer that does not check", completeStatus, true, "review_required"},
    };
    for (const auto &testCase : cases) {
        // These failures differ from the plain Failure of an outage, which sets a retry timer.
        // Here asking again would bring the same answer, so no timer may remain.
        statuses = {testCase.status};
        refuseAnswer = testCase.refuseAnswer;
        tick();
        EXPECT_EQ(runtime.phase(), testCase.phase) << testCase.name;
        EXPECT_EQ(clock.activeTimers(), 0) << testCase.name;
    }
    // Even the refused answer, which did reach adopt, must not get as far as apply.
    EXPECT_EQ(calls.filter(QStringLiteral("apply")).size(), 0);
    EXPECT_EQ(runtime.message(), QStringLiteral("Подключение требует проверки. Сохранённые ключи не изменены."));
}

TEST_F(Runtime, ARecordOfAnotherScopeIsNeverSent)
{
    const struct
    {
        const char *name;
        const char *key;
        Json value;
    } cases[] = {
        {"this device as the target", "target", "ctl1"},
        {"another peer", "peer", "ctl2"},
        {"another network", "network", "net2"},
        {"a malformed invitation id", "id", "0123"},
        {"a numeric target", "target", 5},
    };
    // Each case starts from this copy, so only one key is wrong at a time.
    const Json valid = pending;
    for (const auto &testCase : cases) {
        pending = valid;
        pending[testCase.key] = testCase.value;
        tick();
        EXPECT_EQ(runtime.phase(), "scope_mismatch") << testCase.name;
    }
    // The record is checked before the relay is asked, so none of these invitations leaves the
    // device.
    EXPECT_EQ(statusReads, 0);
    EXPECT_EQ(runtime.message(), QStringLiteral("Подключение относится к другой сети или устройству."));

    // A record not yet requested has no peer.
    pending = valid;
    // The peer is compared only when the record has one; its absence is normal before the first
    // request, while another device's id is a mismatch.
    pending.erase("peer");
    tick();
    EXPECT_EQ(runtime.phase(), "waiting");
}

TEST_F(Runtime, NoPendingPairingShowsIdleAndNoContextRunsNothing)
{
    pending = Json();
    tick();
    EXPECT_EQ(runtime.phase(), "idle");
    EXPECT_TRUE(runtime.message().isNull());

    context.reset();
    // The counter is cleared after the first tick, so zero shows that without a context even the
    // stored record is not read.
    pendingReads = 0;
    runtime.start();
    tick();
    EXPECT_EQ(pendingReads, 0);
}

TEST_F(Runtime, APauseDropsWhatTheRunningStepWouldStillDo)
{
    statusGate = std::make_shared<Completion>();
    statuses = {[] { return Json{{"phase", "pending"}}; }, [] { return Json{{"phase", "done"}}; }};
    // The tick runs up to the gate inside the first status read and stays suspended there, which
    // lets the pause come in the middle of a step.
    QCoro::Task<> first = runtime.tick();
    EXPECT_EQ(runtime.phase(), "checking");
    runtime.pause();
    EXPECT_EQ(runtime.phase(), "idle");

    // The held step ends without showing "waiting"; a fresh step follows in the same scope.
    const std::shared_ptr<Completion> gate = std::exchange(statusGate, nullptr);
    // The gate is already out of statusGate, so it frees the held read while the fresh step's read
    // does not wait at all.
    gate->complete();
    runTask(std::move(first));
    EXPECT_FALSE(shown.contains("waiting"));
    EXPECT_EQ(statusReads, 2);
    // The held read took "pending" and its result was dropped; the fresh step took the second
    // status, whose unknown phase proves that it ran.
    EXPECT_EQ(runtime.phase(), "invalid_result");
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(Runtime, AScopeChangeDuringAStepDropsItsResult)
{
    statusGate = std::make_shared<Completion>();
    QCoro::Task<> running = runtime.tick();
    // A second tick joins the step in flight.
    QCoro::Task<> joining = runtime.tick();
    // The scope goes while the read is held, so the step learns of it only after the status has
    // arrived.
    context.reset();
    std::exchange(statusGate, nullptr)->complete();
    runTask(std::move(running));
    runTask(std::move(joining));
    EXPECT_EQ(statusReads, 1);
    // The last phase shown stays: a step whose scope is gone shows nothing more and sets no timer.
    EXPECT_EQ(runtime.phase(), "checking");
    EXPECT_EQ(clock.activeTimers(), 0);
}

// Where the scope moves during a step that would complete a pairing, and the calls made by then.
struct ScopeMove
{
    // Must match a name given to reached(), otherwise the scope never moves and the pairing
    // completes.
    const char *point;
    int calls;
    int statusReads;
};

class RuntimeScopeMove : public Runtime, public ::testing::WithParamInterface<ScopeMove>
{
};

TEST_P(RuntimeScopeMove, EndsTheStepAtTheCallItMovedDuring)
{
    statuses = {[] { return Json{{"phase", "missing"}}; }, completeStatus};
    scopeMovesAt = QString::fromLatin1(GetParam().point);
    tick();
    const QStringList all{QStringLiteral("submit %1 ctl1").arg(invitation), QStringLiteral("adopt Ym9keQ=="),
                          QStringLiteral("apply net1"), QStringLiteral("clear %1").arg(invitation)};
    // The expected calls are the first ones of the full sequence, including the one that was
    // running when the scope moved; none after it may start.
    EXPECT_EQ(calls, all.mid(0, GetParam().calls));
    EXPECT_EQ(statusReads, GetParam().statusReads);
    EXPECT_NE(runtime.phase(), "complete");
    EXPECT_EQ(clock.activeTimers(), 0);
}

// For example, at "status 2" the request has been submitted and both reads are made, but the
// answer is not adopted: one call, two reads. At "clear" all four calls are made, yet "complete"
// is still not shown, because the scope it would belong to is gone.
INSTANTIATE_TEST_SUITE_P(Points, RuntimeScopeMove,
                         ::testing::Values(ScopeMove{"pending", 0, 0}, ScopeMove{"submit", 1, 1}, ScopeMove{"status 2", 1, 2},
                                           ScopeMove{"adopt", 2, 2}, ScopeMove{"apply", 3, 2}, ScopeMove{"clear", 4, 2}),
                         [](const ::testing::TestParamInfo<ScopeMove> &info) {
                             QString name = QString::fromLatin1(info.param.point);
                             // Names of parameterized tests allow no spaces, so "status 2" becomes
                             // "status2".
                             return name.remove(u' ').toStdString();
                         });

TEST_F(Runtime, StartRunsOneStepPerScope)
{
    runtime.start();
    runtime.start();
    // The second start finds the same scope and does not read the record again.
    EXPECT_EQ(pendingReads, 1);

    context->network = QStringLiteral("net2");
    // The record moves along with the context; left on "net1" it would end in "scope_mismatch"
    // instead of "waiting".
    pending["network"] = "net2";
    shown.clear();
    runtime.start();
    EXPECT_EQ(pendingReads, 2);
    EXPECT_EQ(shown, QStringList({"idle", "checking", "waiting"}));
}

TEST_F(Runtime, DisposeEndsEverything)
{
    statuses = {[]() -> Json { throw Failure(QStringLiteral("Сервер недоступен")); }};
    tick();
    ASSERT_EQ(clock.activeTimers(), 1);
    runtime.dispose();
    EXPECT_EQ(clock.activeTimers(), 0);
    const int reads = statusReads;
    tick();
    runtime.start();
    runtime.pause();
    EXPECT_EQ(statusReads, reads);
    // The phase is left as it was: even pause, which otherwise shows "idle", has no effect after
    // dispose.
    EXPECT_EQ(runtime.phase(), "retrying");
}

} // namespace
} // namespace brevanta
