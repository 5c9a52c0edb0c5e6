/*
 * Drives the auto-host runtime against a scripted relay and a manual clock, so no test waits for
 * real time or uses the network. The fixture's link records each pulse, takes the next queued
 * reply and answers at once or after one second on the clock. Tests then look at the lease the
 * runtime kept, the number of calls and the number of notifications. With the delayed answer a
 * test can act between a pulse and its reply.
 */
#include "app/network/auto_host_runtime.h"

#include "app/common/failures.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"

#include <QMetaMethod>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <deque>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// A lease as the relay grants it.
JsonObject lease(std::int64_t epoch, const char *owner, const char *instance, double length = 30)
{
    // The length of a lease is lease_until minus server_time, so the default runs from 1.7e9 to
    // 1.7e9 + 30. Both are relay times and need not agree with the test's clock.
    return {{"protocol", "auto-host-v1"}, {"epoch", epoch},          {"owner", owner},
            {"owner_instance", instance}, {"server_time", 1.7e9},    {"lease_until", 1.7e9 + length},
            {"execution_enabled", false}};
}

// Takes the object by value, so the caller's original stays unchanged and one valid lease can
// serve many broken variants.
JsonObject with(JsonObject object, const char *key, Json value)
{
    object[key] = std::move(value);
    return object;
}

// The relay's answer to one pulse: a lease, or a failure when there is none; after `delay` on
// `clock` when one is given.
QCoro::Task<JsonObject> relayAnswer(std::optional<JsonObject> reply, Clock *clock, std::chrono::milliseconds delay)
{
    // Without a clock the coroutine never suspends here and the answer is ready at once. The reply
    // is a by-value parameter, so it lives in the coroutine frame during the sleep; the clock is a
    // bare pointer and must outlive it.
    if (clock)
        co_await clock->sleep(delay);
    if (!reply)
        throw RelayFailure(503, QStringLiteral("down"));
    co_return *reply;
}

class AutoHostRuntimeTest : public ::testing::Test
{
protected:
    // The lambdas read the fixture's members when called, so a test can change `enabled`, `scope`
    // or `delayed` in the middle of a run.
    AutoHostRuntime::Link scriptedLink()
    {
        return {
            [this](QString path, std::optional<JsonObject> body) {
                calls.emplace_back(std::move(path), std::move(body));
                // An empty queue gives no reply, which relayAnswer turns into a 503 failure. A
                // test that scripts nothing therefore sees each pulse fail.
                std::optional<JsonObject> reply = replies.empty() ? std::optional<JsonObject>() : replies.front();
                if (!replies.empty())
                    replies.pop_front();
                return relayAnswer(std::move(reply), delayed ? &clock : nullptr, 1s);
            },
            [this] { return enabled; },
            [this] { return scope; },
            [this] { ++notified; },
        };
    }

    std::optional<std::int64_t> lastEpoch() const
    {
        if (!runtime.lastLease())
            return std::nullopt;
        return runtime.lastLease()->at("epoch").get<std::int64_t>();
    }

    // The replies of the next pulses, in order.
    void script(std::initializer_list<JsonObject> leases)
    {
        // Replies left over from an earlier script are dropped, so a new case does not start with
        // an old answer.
        replies.clear();
        for (const JsonObject &granted : leases)
            replies.emplace_back(granted);
    }

    std::deque<std::optional<JsonObject>> replies;
    std::vector<std::pair<QString, std::optional<JsonObject>>> calls;
    bool enabled = true;
    bool delayed = false;
    QString scope = QStringLiteral("https://relay.example/kelvaro/|d1");
    int notified = 0;
    ManualClock clock;
    // Declared last: the runtime is built after the clock and the state its link reads, and is
    // destroyed before them.
    AutoHostRuntime runtime{scriptedLink(), clock};
};

JsonObject without(JsonObject object, const char *key)
{
    object.erase(key);
    return object;
}

// All steps run on one runtime, so their order matters: each step is judged against the lease the
// earlier ones left. The refused leases after the first one carry a higher epoch or another owner
// or instance, so accepting one by mistake would change what is checked.
TEST_F(AutoHostRuntimeTest, KeepsOnlyLeasesThatPassTheChecks)
{
    const struct
    {
        const char *name;
        std::optional<JsonObject> reply;
        // Nothing: no lease is kept yet.
        std::optional<std::int64_t> keptEpoch;
        const char *keptInstance;
    } steps[] = {
        // Before any lease is kept, so that one let through would show.
        {"protocol not text", with(lease(3, "o1", "i1"), "protocol", 1), std::nullopt, nullptr},
        {"other protocol", with(lease(3, "o1", "i1"), "protocol", "auto-host-v2"), std::nullopt, nullptr},
        {"epoch as text", with(lease(4, "o1", "i1"), "epoch", "4"), std::nullopt, nullptr},
        {"epoch 0", lease(0, "o1", "i1"), std::nullopt, nullptr},
        {"owner not text", with(lease(3, "o1", "i1"), "owner", 1), std::nullopt, nullptr},
        {"instance missing", without(lease(3, "o1", "i1"), "owner_instance"), std::nullopt, nullptr},
        {"server time missing", without(lease(3, "o1", "i1"), "server_time"), std::nullopt, nullptr},
        {"lease end missing", without(lease(3, "o1", "i1"), "lease_until"), std::nullopt, nullptr},
        {"execution flag missing", without(lease(3, "o1", "i1"), "execution_enabled"), std::nullopt, nullptr},
        {"execution enabled", with(lease(3, "o1", "i1"), "execution_enabled", true), std::nullopt, nullptr},
        {"first lease", lease(3, "o1", "i1"), 3, "i1"},
        {"no length", lease(4, "o1", "i2", 0), 3, "i1"},
        {"32 s lease", lease(4, "o1", "i2", 32), 3, "i1"},
        {"same epoch, other instance", lease(3, "o1", "i2"), 3, "i1"},
        {"same epoch, other owner", lease(3, "o2", "i1"), 3, "i1"},
        {"failed request", std::nullopt, 3, "i1"},
        {"31 s lease", lease(3, "o1", "i1", 31), 3, "i1"},
        {"higher epoch, other owner", lease(4, "o2", "i9", 5), 4, "i9"},
        {"lower epoch", lease(3, "o1", "i1"), 4, "i9"},
    };
    int step = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        // One reply is queued per tick and taken by it, so the steps stay in line with the
        // replies.
        replies.push_back(s.reply);

        runTask(runtime.tick());

        EXPECT_EQ(lastEpoch(), s.keptEpoch);
        if (s.keptInstance) {
            ASSERT_TRUE(runtime.lastLease());
            EXPECT_EQ(runtime.lastLease()->at("owner_instance"), s.keptInstance);
        }
        // A refused lease and a failed request notify too: the count rises by one on each step,
        // whatever became of the lease.
        EXPECT_EQ(notified, ++step);
    }
    EXPECT_EQ(calls.size(), std::size(steps));
}

TEST_F(AutoHostRuntimeTest, PulsesAtOnceThenEveryTenSeconds)
{
    // Nothing is scripted, so these pulses all fail with 503. The first call is already recorded
    // when start() returns.
    runtime.start();

    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].first, "/api/auto-host/pulse");
    EXPECT_EQ(calls[0].second, (JsonObject{{"instance_id", runtime.instanceId().toStdString()}, {"platform", "linux"}}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(runtime.instanceId()).hasMatch());
    clock.advance(9s);
    EXPECT_EQ(calls.size(), 1);
    clock.advance(1s);
    EXPECT_EQ(calls.size(), 2);
    // Starting again while running neither pulses at once nor shifts the timer: the next pulse
    // still comes 10 s after the second, making three calls and not four.
    runtime.start();
    clock.advance(10s);
    EXPECT_EQ(calls.size(), 3);
    // The failed pulses were not retried before their time.
    EXPECT_EQ(notified, 3);
}

TEST_F(AutoHostRuntimeTest, WhileNotEnabledTheTimerRunsButNothingIsSent)
{
    // start() while not enabled does not even start the timer. Once it runs, losing `enabled`
    // merely holds the sending back, so pulses resume by themselves on the next period.
    enabled = false;
    runtime.start();
    EXPECT_FALSE(runtime.running());
    EXPECT_TRUE(calls.empty());

    enabled = true;
    runtime.start();
    enabled = false;
    // Three periods pass without a call; the single one counted is from start().
    clock.advance(30s);
    EXPECT_TRUE(runtime.running());
    EXPECT_EQ(calls.size(), 1);

    enabled = true;
    clock.advance(10s);
    EXPECT_EQ(calls.size(), 2);
}

TEST_F(AutoHostRuntimeTest, ANewScopeStartsWithoutTheEarlierLease)
{
    // Epoch 2 is lower than 5 and would be refused within one scope, so seeing it kept proves that
    // the change of scope dropped the earlier lease and its epoch.
    script({lease(5, "o1", "i1"), lease(2, "o2", "i2")});
    runTask(runtime.tick());
    scope = QStringLiteral("https://relay.example/kelvaro/|d2");

    runTask(runtime.tick());

    EXPECT_EQ(lastEpoch(), 2);
}

TEST_F(AutoHostRuntimeTest, ALateAnswerCountsForNobody)
{
    delayed = true;
    const struct
    {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"scope changed", [this] { scope = QStringLiteral("https://relay.example/kelvaro/|d2"); }},
        {"signed out", [this] { enabled = false; }},
        {"disposed", [this] { runtime.dispose(); }},
    };
    // The cases share one runtime. Disposing comes last because it cannot be undone, while
    // `enabled` is set back at the top of each pass. The scope stays at d2 after the first case,
    // which does no harm since it then no longer changes during a pulse.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        enabled = true;
        script({lease(1, "o1", "i1")});
        // The task runs up to the relay's one-second sleep and suspends there, so the change below
        // falls between the request and its answer.
        QCoro::Task<> pulsing = runtime.tick();

        c.change();
        clock.advance(1s);
        runTask(std::move(pulsing));

        EXPECT_FALSE(runtime.lastLease());
        EXPECT_EQ(notified, 0);
    }
}

TEST_F(AutoHostRuntimeTest, ATickDuringAPulseJoinsIt)
{
    delayed = true;
    script({lease(1, "o1", "i1")});
    QCoro::Task<> first = runtime.tick();
    // Only one reply is queued: a second request of its own would get the 503 failure and a second
    // notification.
    QCoro::Task<> second = runtime.tick();

    clock.advance(1s);
    runTask(std::move(first));
    runTask(std::move(second));

    EXPECT_EQ(calls.size(), 1);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(lastEpoch(), 1);
}

// A runtime that tells whether anything waits for its pulse to end.
class WatchedRuntime : public AutoHostRuntime
{
public:
    using AutoHostRuntime::AutoHostRuntime;

    // QObject::isSignalConnected is protected, which is why a subclass is needed to ask.
    bool pulseAwaited() const { return isSignalConnected(QMetaMethod::fromSignal(&AutoHostRuntime::pulseEnded)); }
};

// The timer's pulses are not waited for: a runtime that goes while one is out leaves no frame
// suspended on it, and the late answer counts for nobody.
TEST_F(AutoHostRuntimeTest, ARuntimeGoneDuringItsPulseLeavesNothingWaiting)
{
    delayed = true;
    script({lease(1, "o1", "i1")});
    {
        // The inner block destroys the runtime while its pulse is still asleep on the clock. The
        // clock and the counters belong to the fixture and outlive it, so the answer can still
        // arrive afterwards.
        WatchedRuntime started(scriptedLink(), clock);
        started.start();
        ASSERT_EQ(calls.size(), 1);
        EXPECT_FALSE(started.pulseAwaited());
    }

    clock.advance(1s);

    EXPECT_EQ(notified, 0);
}

TEST_F(AutoHostRuntimeTest, DisposedRuntimeSendsNothing)
{
    runtime.start();
    runtime.dispose();

    // Two full periods pass, then a direct tick and a restart are tried; the one call counted is
    // the pulse sent before dispose().
    clock.advance(20s);
    runTask(runtime.tick());
    runtime.start();

    EXPECT_EQ(calls.size(), 1);
    EXPECT_FALSE(runtime.running());
}

} // namespace
} // namespace brevanta::test
