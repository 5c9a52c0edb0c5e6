/*
 * Feeds scripted agent notifications to UsageAccounting and checks the rows it keeps, one for each
 * request of the link's thread. A notification goes through the agent and the event loop into the
 * recorder; the test then copies the row out by its key and compares fields, above all the
 * revision, which moves when the row changes. The fake link supplies network, device, thread and
 * messages, and the manual clock supplies start and end times and lets account reads run out
 * without waiting. Instances are shared through acquire and release on one link object.
 */
#include "app/usage/usage_accounting.h"

#include "app/common/crypto.h"
#include "tests/app/usage/usage_fixture.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace brevanta {
namespace {

using test::FakeUsageLink;
using test::ManualClock;
using test::ScriptedAgent;

const QString base = QStringLiteral("https://relay.test/");
const QString scope = base + QStringLiteral("|net-1");

// A request is known by its thread and its root turn, not by the turn at hand: t1 and t2 of
// th-root share the hash of "th-root:t1" when t2 names t1 as its root. The scope in front keeps
// the rows of different networks apart.
QString storeKey(const char *thread, const char *rootTurn)
{
    return scope + QLatin1Char(':') + sha256Hex(QByteArray(thread) + ':' + rootTurn);
}

Json account(const char *email)
{
    return Json{{"account", {{"type", "chatgpt"}, {"email", email}}}, {"requiresOpenaiAuth", true}};
}

// The total runs over the whole thread, while last covers the latest step alone. Both keep
// totalTokens equal to input plus output, since an update whose sum does not add up is ignored.
Json tokenUsage(std::int64_t input, std::int64_t output, std::int64_t lastInput, std::int64_t lastOutput)
{
    return Json{{"total", {{"inputTokens", input}, {"cachedInputTokens", 0}, {"outputTokens", output},
                           {"reasoningOutputTokens", 0}, {"totalTokens", input + output}}},
                {"last", {{"inputTokens", lastInput}, {"cachedInputTokens", 0}, {"outputTokens", lastOutput},
                          {"reasoningOutputTokens", 0}, {"totalTokens", lastInput + lastOutput}}}};
}

// The same figures under the recorder's own names. The keys stand in the order of the stored row
// because tests compare the dumped text.
Json counts(std::int64_t input, std::int64_t output)
{
    return Json{{"input_tokens", input}, {"cached_input_tokens", 0}, {"cache_write_input_tokens", 0},
                {"output_tokens", output}, {"reasoning_output_tokens", 0}, {"total_tokens", input + output}};
}

class UsageAccountingTest : public ::testing::Test
{
protected:
    UsageAccountingTest()
    {
        test::runTask(agent.start(QString(), QString()));
        // A plain pointer at first: open() hands it to a unique_ptr, and from then on the
        // accounting owns it while the test goes on changing it through view.
        view = new FakeUsageLink(clock, agent);
        view->state = UsageLinkState{false, base, QStringLiteral("net-1"), QStringLiteral("dev-1"), true, true};
        view->thread = QStringLiteral("th-root");
        // The assistant's text is about code, so the household expected of the row has to come
        // from the user's.
        view->messages = JsonArray{Json{{"role", "user"}, {"text", "Напиши письмо в банк"}},
                                   Json{{"role", "assistant"}, {"text", "Исправь ошибку в коде приложения"}}};
        view->files = QStringList{QStringLiteral("main.py")};
        view->model = QStringLiteral("fake-model");
    }

    ~UsageAccountingTest() override
    {
        // The agent is closed and pending work settled while the accounting still exists. The
        // release leaves the deletion to a DeferredDelete event, which is sent by hand because
        // processEvents does not handle it. All this comes before clock, agent and linkObject are
        // destroyed as members.
        agent.close();
        EXPECT_TRUE(test::settlePendingWork());
        if (usage)
            usage->release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void open()
    {
        // The factory runs when linkObject has no live instance, so each view may be built into
        // one accounting; a second build from the same pointer would give it two owners.
        usage = &UsageAccounting::acquire(linkObject, [this] { return std::unique_ptr<UsageLink>(view); });
    }

    // Sends an agent notification and lets the recorder take it.
    void notify(const char *method, Json params)
    {
        agent.notify(QString::fromUtf8(method), std::move(params));
        QCoreApplication::processEvents();
    }

    void turnStarted(const char *thread, const char *turn, const char *rootTurn = nullptr)
    {
        // In the link's own thread, a turn without a rootTurnId is its own root and opens a new
        // request; with one it joins the request of that root.
        Json started{{"id", turn}};
        if (rootTurn)
            started["rootTurnId"] = rootTurn;
        notify("turn/started", Json{{"threadId", thread}, {"turn", started}});
    }

    Json row(const QString &key) const
    {
        // Returns a copy, so a row read before a notification can be compared with the row after
        // it. A missing row gives a null value, which is_object() tells apart.
        const Json *found = usage->row(key);
        return found ? *found : Json();
    }

    ManualClock clock;
    ScriptedAgent agent;
    QObject linkObject;
    FakeUsageLink *view = nullptr;
    UsageAccounting *usage = nullptr;
};

TEST_F(UsageAccountingTest, ATimelineOfRequestsTurnsAndAccounts)
{
    open();
    // A held read leaves the new row unbound, so its first revision can be seen without the one
    // that binding adds.
    agent.hold(QStringLiteral("account/read"));
    turnStarted("th-root", "t1");
    const QString first = storeKey("th-root", "t1");
    Json r = row(first);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["revision"], 2) << "a new row leaves its event at revision 2";
    EXPECT_EQ(r["segments"], 1);
    EXPECT_EQ(r["status"], "running");
    EXPECT_EQ(r["operation"], "household") << "assistant texts decide nothing";
    EXPECT_EQ(r["model"], "fake-model");
    EXPECT_EQ(r["started_at"], 1'700'000'000.0);
    EXPECT_EQ(r["_parts"]["th-root:t1"]["base_known"], false);

    // The account read stays silent for its 5 s: the row keeps its account and revision.
    clock.advance(UsageAccounting::accountReadLimit);
    EXPECT_EQ(row(first)["revision"], 2);
    EXPECT_TRUE(row(first)["ai_account"].is_null());

    // The reply is in place before the notification that makes the recorder read the account
    // again.
    agent.reply(QStringLiteral("account/read"), account("anna@example.com"));
    notify("account/updated", Json::object());
    r = row(first);
    EXPECT_EQ(r["revision"], 3) << "bound once the account is read";
    EXPECT_EQ(r["ai_account"]["state"], "observed");
    const Json anna = r["ai_account"];

    // The first measured turn has no known base and derives it from the last step.
    notify("thread/tokenUsage/updated", Json{{"threadId", "th-root"}, {"turnId", "t1"}, {"tokenUsage", tokenUsage(150, 30, 100, 20)}});
    r = row(first);
    // Total 150/30 less the last step 100/20 gives a base of 50/10, and the total less that base
    // gives 100/20. As the base is worked out and not seen, the row counts as partial.
    EXPECT_EQ(r["_parts"]["th-root:t1"]["counts"].dump(), counts(100, 20).dump());
    EXPECT_EQ(r["quality"], "partial");
    EXPECT_EQ(r["max_step_input_tokens"], 100);
    EXPECT_EQ(r["revision"], 4);

    // The same root turn again is a second segment whose base is known.
    turnStarted("th-root", "t2", "t1");
    r = row(first);
    EXPECT_EQ(r["segments"], 2);
    EXPECT_EQ(r["_parts"].size(), 2u);
    // The thread's total of 150/30 was seen before t2 began, so it serves as the base of t2.
    EXPECT_EQ(r["_parts"]["th-root:t2"]["base_known"], true);
    EXPECT_EQ(r["_active_part"], "th-root:t2");
    EXPECT_EQ(r["revision"], 6) << "the part, then the binding of the same account";
    EXPECT_EQ(r["ai_account"].dump(), anna.dump());

    // A sub-agent announced by its thread, and one named by a collaboration call.
    notify("thread/started", Json{{"thread", {{"id", "th-child"}, {"parentThreadId", "th-root"}}}});
    // The 7 is no thread id and does not keep th-helper beside it from being taken, as its turn
    // below shows. The two notifications together raise the revision by one.
    notify("item/started", Json{{"threadId", "th-root"},
                                {"turnId", "t2"},
                                {"item", {{"type", "collabAgentToolCall"}, {"receiverThreadIds", {"th-helper", 7}}}}});
    r = row(first);
    EXPECT_EQ(r["_has_children"], true);
    EXPECT_EQ(r["revision"], 7);
    turnStarted("th-helper", "h1");
    r = row(first);
    EXPECT_EQ(r["segments"], 2) << "a sub-agent's turn is no segment";
    EXPECT_TRUE(r["_parts"].contains("th-helper:h1"));
    EXPECT_EQ(r["_active_part"], "th-root:t2");

    notify("thread/tokenUsage/updated", Json{{"threadId", "th-root"}, {"turnId", "t2"}, {"tokenUsage", tokenUsage(400, 80, 250, 50)}});
    r = row(first);
    EXPECT_EQ(r["_parts"]["th-root:t2"]["quality"], "reported");
    // Part t2 is 400/80 less its base 150/30, so 250/50; with the 100/20 of t1 the row holds
    // 350/70.
    EXPECT_EQ(r["counts"].dump(), counts(350, 70).dump());
    EXPECT_EQ(r["quality"], "partial") << "sub-agents took part";

    // Only the latest root turn with a final status ends the request.
    const Json before = row(first);
    // The first end is for t1, which is no longer the active part, and the second carries a status
    // that ends nothing. Neither may touch the row, not even its revision.
    notify("turn/completed", Json{{"threadId", "th-root"}, {"turn", {{"id", "t1"}, {"status", "completed"}}}});
    notify("turn/completed", Json{{"threadId", "th-root"}, {"turn", {{"id", "t2"}, {"status", "inProgress"}}}});
    EXPECT_EQ(row(first).dump(), before.dump());
    clock.advance(std::chrono::seconds(2));
    notify("turn/completed", Json{{"threadId", "th-root"}, {"turn", {{"id", "t2"}, {"status", "completed"}}}});
    r = row(first);
    EXPECT_EQ(r["status"], "completed");
    // The start time plus the 5 s of the account read's limit and the 2 s just added.
    EXPECT_EQ(r["ended_at"], 1'700'000'007.0);
    EXPECT_EQ(r["revision"], before["revision"].get<int>() + 1);

    // A new root turn is a new request, bound at once when the account answers.
    turnStarted("th-root", "t3");
    const QString second = storeKey("th-root", "t3");
    EXPECT_EQ(row(second)["revision"], 3);
    EXPECT_EQ(usage->rowKeys(), (std::vector<QString>{first, second}));

    // Another account while it runs makes it mixed; the finished request keeps its account.
    agent.reply(QStringLiteral("account/read"), account("bob@example.com"));
    notify("account/login/completed", Json::object());
    // The row does not switch from one account to the other: it drops the details and keeps the
    // state alone.
    EXPECT_EQ(row(second)["ai_account"].dump(), Json({{"state", "mixed"}}).dump());
    EXPECT_EQ(row(second)["revision"], 4);
    EXPECT_EQ(row(first)["ai_account"].dump(), anna.dump());

    notify("bridge/disconnected", Json{{"code", 1}});
    r = row(second);
    EXPECT_EQ(r["status"], "unknown");
    // No token update came for t3, so there are no counts that could be called partial.
    EXPECT_EQ(r["quality"], "missing");
    EXPECT_EQ(r["revision"], 5);
    EXPECT_EQ(row(first)["status"], "completed");
    notify("turn/completed", Json{{"threadId", "th-root"}, {"turn", {{"id", "t3"}, {"status", "interrupted"}}}});
    EXPECT_EQ(row(second)["status"], "interrupted") << "a later end still finishes it";

    // Turns of other threads, and a sub-agent announced before its parent had a request.
    notify("thread/started", Json{{"thread", {{"id", "orphan"}, {"parentThreadId", "th-other"}}}});
    turnStarted("orphan", "o1");
    turnStarted("th-other", "x1");
    EXPECT_EQ(usage->rowKeys().size(), 2u);
}

TEST_F(UsageAccountingTest, RecordsNothingOnAControlOnlyLinkOrWithoutScope)
{
    // Set before open(), so the recorder meets a control-only link from the start.
    view->state.controlOnly = true;
    open();
    turnStarted("th-root", "t1");
    notify("thread/tokenUsage/updated", Json{{"threadId", "th-root"}, {"turnId", "t1"}, {"tokenUsage", tokenUsage(150, 30, 100, 20)}});
    EXPECT_TRUE(usage->rowKeys().empty());

    view->state = UsageLinkState{false, base, std::nullopt, std::nullopt, false, false};
    turnStarted("th-root", "t2");
    EXPECT_TRUE(usage->rowKeys().empty()) << "no scope without an identity or the device seen with it";
}

TEST_F(UsageAccountingTest, KeepsRecordingUnderTheLastNetworkWhileTheDeviceIsTheSame)
{
    open();
    view->state.signedIn = false;
    emit view->changed();
    turnStarted("th-root", "t1");
    EXPECT_TRUE(usage->row(storeKey("th-root", "t1")));

    // No changed() is emitted here, so the recorder has to look at the device when the turn
    // starts. While signed out, the earlier network serves as long as the device is dev-1, and t9
    // on dev-2 gets no row.
    view->state.deviceId = QStringLiteral("dev-2");
    turnStarted("th-root", "t9");
    EXPECT_EQ(usage->rowKeys().size(), 1u);
}

// A token update without a turn id, for a thread that has a row, only notes the thread's total:
// the row stays as it was, and the total becomes the base of the thread's next part.
TEST_F(UsageAccountingTest, ATokenUpdateWithoutATurnIdOnlyNotesTheThreadsTotal)
{
    open();
    // No account binding changes the row meanwhile.
    agent.hold(QStringLiteral("account/read"));
    turnStarted("th-root", "t1");
    const QString key = storeKey("th-root", "t1");
    const Json before = row(key);
    ASSERT_TRUE(before.is_object());
    notify("thread/tokenUsage/updated", Json{{"threadId", "th-root"}, {"tokenUsage", tokenUsage(150, 30, 100, 20)}});
    EXPECT_EQ(row(key).dump(), before.dump());

    turnStarted("th-root", "t2", "t1");
    const Json part = row(key)["_parts"]["th-root:t2"];
    // The whole total 150/30 is the base, with no last step taken off as there is for a part whose
    // base is unknown.
    EXPECT_EQ(part["base"].dump(), counts(150, 30).dump());
    EXPECT_EQ(part["base_known"], true);
}

TEST_F(UsageAccountingTest, AnInvalidTurnDifferenceOnlyMarksTheRowPartial)
{
    open();
    // The thread has no row yet, but its total is kept and becomes the base of t1.
    notify("thread/tokenUsage/updated", Json{{"threadId", "th-root"}, {"tokenUsage", tokenUsage(500, 50, 10, 5)}});
    turnStarted("th-root", "t1");
    const QString key = storeKey("th-root", "t1");
    EXPECT_EQ(row(key)["_parts"]["th-root:t1"]["base"].dump(), counts(500, 50).dump());
    const std::int64_t revision = row(key)["revision"];
    // Totals below the base (the agent restarted its count) measure nothing.
    notify("thread/tokenUsage/updated", Json{{"threadId", "th-root"}, {"turnId", "t1"}, {"tokenUsage", tokenUsage(100, 10, 10, 5)}});
    Json r = row(key);
    EXPECT_EQ(r["quality"], "partial");
    EXPECT_TRUE(r["counts"].is_null());
    EXPECT_FALSE(r["_parts"]["th-root:t1"].contains("counts"));
    EXPECT_EQ(r["revision"], revision + 1);
    // Invalid counts are ignored altogether.
    Json broken = tokenUsage(600, 60, 100, 10);
    // With the right sum of 660 this would be a valid gain of 100/10 over the base, so the wrong
    // sum alone makes the recorder drop it.
    broken["total"]["totalTokens"] = 1;
    notify("thread/tokenUsage/updated", Json{{"threadId", "th-root"}, {"turnId", "t1"}, {"tokenUsage", broken}});
    EXPECT_EQ(row(key)["revision"], revision + 1);
}

TEST_F(UsageAccountingTest, ARerouteMarksItsOwnRequestAsOfMixedModels)
{
    open();
    // Keeps the binding of an account from adding a revision, so that the step from revision to
    // revision + 1 belongs to the reroute.
    agent.hold(QStringLiteral("account/read"));
    turnStarted("th-root", "t1");
    const QString key = storeKey("th-root", "t1");
    ASSERT_EQ(row(key)["mixed_models"], false);
    const std::int64_t revision = row(key)["revision"];
    notify("model/rerouted", Json{{"threadId", "th-other"}, {"turnId", "x1"}, {"fromModel", "a"}, {"toModel", "b"}});
    EXPECT_EQ(row(key)["mixed_models"], false) << "another thread's reroute";
    EXPECT_EQ(row(key)["revision"], revision);
    notify("model/rerouted", Json{{"threadId", "th-root"}, {"turnId", "t1"}, {"fromModel", "a"}, {"toModel", "b"}});
    EXPECT_EQ(row(key)["mixed_models"], true);
    EXPECT_EQ(row(key)["revision"], revision + 1);
}

TEST_F(UsageAccountingTest, TheAccountReadIsCachedSharedAndLimited)
{
    open();
    agent.reply(QStringLiteral("account/read"), account("anna@example.com"));
    const std::optional<Json> first = test::runTask(usage->readAccount());
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["state"], "observed");
    EXPECT_EQ(agent.requests(QStringLiteral("account/read")).front().dump(), R"({"refreshToken":false})");
    test::runTask(usage->readAccount());
    EXPECT_EQ(agent.requests(QStringLiteral("account/read")).size(), 1u) << "served from the cache";
    clock.advance(UsageAccounting::accountCacheLife);
    test::runTask(usage->readAccount());
    EXPECT_EQ(agent.requests(QStringLiteral("account/read")).size(), 2u) << "the cache lasts 60 s";

    // Two readers while one read runs share it, and a failure caches nothing.
    agent.hold(QStringLiteral("account/read"));
    // The outer optional tells whether the reader has finished, the inner one whether it got an
    // account. A read that runs out of time ends with the outer one set and the inner one empty.
    std::optional<std::optional<Json>> one, two;
    auto reading = [](UsageAccounting *usage, std::optional<std::optional<Json>> &into) -> QCoro::Task<> {
        // Passing true asks past the cache: it was filled a moment ago, yet the request count goes
        // up to 3. The coroutine runs on after its returned task is dropped, so the results it
        // writes to must outlive the read.
        QCoro::Task<std::optional<Json>> read = usage->readAccount(true);
        into = co_await std::move(read);
    };
    reading(usage, one);
    reading(usage, two);
    EXPECT_EQ(agent.requests(QStringLiteral("account/read")).size(), 3u);
    clock.advance(UsageAccounting::accountReadLimit);
    ASSERT_TRUE(one && two);
    EXPECT_FALSE(*one);
    EXPECT_FALSE(*two);

    view->connected = false;
    EXPECT_FALSE(test::runTask(usage->readAccount(true)));
    EXPECT_EQ(agent.requests(QStringLiteral("account/read")).size(), 3u) << "no read without the agent";
}

TEST_F(UsageAccountingTest, OneInstancePerLinkUntilTheLastRelease)
{
    open();
    bool secondMade = false;
    // A live instance is handed out again without calling the factory, so the empty link is not
    // used. Each acquire adds one to the use count and needs its own release.
    UsageAccounting &again = UsageAccounting::acquire(linkObject, [&] {
        secondMade = true;
        return std::unique_ptr<UsageLink>();
    });
    EXPECT_EQ(&again, usage);
    EXPECT_FALSE(secondMade);
    EXPECT_EQ(usage->useCount(), 2);
    again.release();
    EXPECT_FALSE(usage->disposed());

    // Goes null when the object is destroyed, which tells disposal and deletion apart: the last
    // release disposes at once, and the object lives on until the DeferredDelete event is sent.
    QPointer<UsageAccounting> first(usage);
    usage->release();
    // The destructor releases what usage points to, so it must not keep the instance just given
    // up.
    usage = nullptr;
    EXPECT_TRUE(first && first->disposed());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);

    // The earlier view was handed to the first instance, so the new one needs a link of its own.
    view = new FakeUsageLink(clock, agent);
    view->state = UsageLinkState{false, base, QStringLiteral("net-1"), QStringLiteral("dev-1"), true, true};
    open();
    EXPECT_EQ(usage->useCount(), 1) << "a later acquire builds a new instance";
}

} // namespace
} // namespace brevanta
