/*
 * Takes the controller through connecting, failing, losing the agent and disconnecting, against a
 * scripted fake agent and a clock moved by hand. A test gives script() the steps for each method
 * by name, connects, and then compares the controller's fields, the health file and the requests
 * that reached the agent. Retries and the quota refresh hang on the clock, so their delays are
 * checked without real waiting. The fake still answers in its own time, so the tests wait for an
 * attempt to end or a request to arrive before they look.
 */
#include "app/host/kelvaro_controller.h"

#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_controller.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::qpath;

// Expected after an attempt that failed. Losing an agent that was already connected shows a
// different text.
const QString failedPhase = QStringLiteral("Связь с Codex прервалась. Повторяем подключение");

Json replying(const Json &result)
{
    // A method's script is an array of steps, here a single reply. Other steps in these tests give
    // an error, make the agent exit or keep it silent.
    return Json::array({Json{{"reply", result}}});
}

// This one step serves repeated attempts: the back-off test fails seven starts with it without
// scripting again in between.
const Json failingStart{
    {"initialize", Json::array({Json{{"error", {{"code", -32603}, {"message", "Запуск сорван"}}}}})}};

Json modelEntry(const char *name, bool isDefault)
{
    // The id, model and display name are all the same, so a test can compare the controller's
    // model with the one name it passed.
    return Json{{"id", name}, {"model", name}, {"displayName", name}, {"hidden", false}, {"isDefault", isDefault}};
}

class ConnectionTest : public test::ScriptedControllerTest
{
protected:
    // Counts attempts by their initialize request, so a program that never gets as far as reading
    // one is not counted.
    std::size_t starts() const { return requestsReceived(QStringLiteral("initialize")).size(); }

    // Moves the clock to a millisecond before `delay` and then onto it: the next attempt starts
    // only then.
    void expectNextAttemptAfter(std::chrono::milliseconds delay)
    {
        const std::size_t before = starts();
        clock.advance(delay - 1ms);
        EXPECT_FALSE(controller.connecting);
        EXPECT_EQ(starts(), before);
        clock.advance(1ms);
        EXPECT_TRUE(controller.connecting);
        // The attempt has to end before the caller moves the clock again, because the next retry
        // is scheduled only once this one has failed.
        waitForAttemptEnd();
        EXPECT_EQ(starts(), before + 1);
    }
};

TEST_F(ConnectionTest, FailedAttemptsBackOffTwoFourEightSixteenThenThirtySecondsAndASuccessResetsIt)
{
    script(failingStart);
    connectAgent();
    EXPECT_EQ(controller.detail, QStringLiteral("Запуск сорван"));
    EXPECT_EQ(controller.phase, failedPhase);
    EXPECT_FALSE(controller.connected);
    EXPECT_EQ(health().at("state"), "failed");
    EXPECT_EQ(health().at("error_category"), "RpcFailure");
    // The delay doubles from 2 s to 16 s, and the next doubling, 32 s, is cut to 30 s. The second
    // 30 s shows that it stays there.
    for (const auto delay : {2s, 4s, 8s, 16s, 30s, 30s}) {
        SCOPED_TRACE(delay.count());
        expectNextAttemptAfter(delay);
        EXPECT_EQ(health().at("state"), "failed");
    }
    // Seven attempts have failed by now, so this is a capped back-off step and not a count of
    // failures.
    EXPECT_EQ(controller.retryAttempt, 4);

    // Success: the next loss of the agent is retried after 2 s again.
    script({{"stop", Json::array({Json{{"exit", 3}}})}});
    // The last failure already scheduled its retry, so the successful attempt still comes after
    // the full 30 s.
    expectNextAttemptAfter(30s);
    EXPECT_TRUE(controller.connected);
    EXPECT_EQ(controller.retryAttempt, 0);
    EXPECT_EQ(health().at("state"), "ready");
    // The category belongs to a failure and must leave the file once the agent is ready.
    EXPECT_FALSE(health().contains("error_category"));

    // Scripted before the agent is lost, so that the attempts after the loss fail and show the
    // delay growing from 2 s again.
    script(failingStart);
    // Held without waiting, because the agent exits instead of replying. The task is run at the
    // end of the test.
    QCoro::Task<JsonObject> stopping = controller.agent().request(QStringLiteral("stop"));
    ASSERT_TRUE(test::waitUntil([&] { return health().at("state") == "disconnected"; }));
    EXPECT_FALSE(controller.connected);
    EXPECT_EQ(controller.phase, QStringLiteral("Связь прервалась. Восстанавливаем подключение"));
    EXPECT_EQ(controller.detail, QStringLiteral("Связь закрылась. Изменённые файлы остаются в проекте. Подключитесь и "
                                                "проверьте состояние, прежде чем повторять задачу."));
    EXPECT_EQ(controller.quota, Json::object());
    expectNextAttemptAfter(2s);
    expectNextAttemptAfter(4s);
    // A request still open when the agent goes must fail with an error and not wait forever.
    EXPECT_THROW(test::runTask(std::move(stopping)), RpcFailure);
}

TEST_F(ConnectionTest, SignedOutAgentIsNotAskedForModelsAndLeavesNoModelAndNoTimers)
{
    // A stored model, which the scripted list also offers as the default, shows that the
    // signed-out state clears it: had the list been read, the model would have stayed.
    controller.model = QStringLiteral("gpt-old");
    script({{"account/read", replying({{"account", nullptr}, {"requiresOpenaiAuth", true}})},
            {"model/list", replying({{"data", Json::array({modelEntry("gpt-old", true)})}})}});
    connectAgent();
    EXPECT_TRUE(controller.connected);
    EXPECT_FALSE(controller.authenticated);
    EXPECT_EQ(controller.phase, QStringLiteral("Осталось войти в аккаунт"));
    EXPECT_EQ(health().at("state"), "login_required");
    EXPECT_EQ(health().at("connected"), true);
    EXPECT_EQ(health().at("authenticated"), false);
    EXPECT_TRUE(requestsReceived(QStringLiteral("model/list")).empty());
    EXPECT_TRUE(requestsReceived(QStringLiteral("account/rateLimits/read")).empty());
    EXPECT_TRUE(controller.models.empty());
    EXPECT_EQ(controller.model, std::nullopt);
    // Neither a reconnection nor a quota refresh may be left waiting while the user is signed out.
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(ConnectionTest, SignedInConnectionKeepsAListedModelElseTakesTheDefaultAndRefreshesTheQuota)
{
    // The model held before connecting and the one expected after it.
    struct Case
    {
        std::optional<QString> stored;
        std::optional<QString> expected;
    };
    const Json listed{{"data", Json::array({modelEntry("gpt-a", false), modelEntry("gpt-b", true)})}};
    const Json limits{{"rateLimits", {{"limitId", "codex"}, {"primary", {{"usedPercent", 20}}}}}};
    script({{"model/list", replying(listed)}, {"account/rateLimits/read", replying(limits)}});
    // A listed gpt-a is kept although gpt-b is the default. The unlisted "gone" and no model at
    // all both give gpt-b.
    for (const Case &c : {Case{QStringLiteral("gpt-a"), QStringLiteral("gpt-a")}, Case{QStringLiteral("gone"), QStringLiteral("gpt-b")},
                          Case{std::nullopt, QStringLiteral("gpt-b")}}) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("none")).toStdString());
        controller.model = c.stored;
        connectAgent();
        EXPECT_EQ(controller.model, c.expected);
        EXPECT_EQ(controller.models.size(), 2u);
        EXPECT_EQ(controller.phase, QStringLiteral("Codex подключён. Можно разговаривать"));
        EXPECT_EQ(health().at("state"), "ready");
        // Without this the next round's connect would do nothing, as the controller would still be
        // connected.
        controller.disconnect();
    }

    connectAgent();
    ASSERT_TRUE(test::waitUntil([&] { return controller.quota.contains("buckets"); }));
    // The agent's single rateLimits object ends up as the first entry of the buckets.
    EXPECT_EQ(controller.quota.at("buckets").at(0).at("primary").at("usedPercent"), 20);
    // The earlier connections may have read the limits too, so the count is taken now and just one
    // more read is awaited after 60 s.
    const std::size_t reads = requestsReceived(QStringLiteral("account/rateLimits/read")).size();
    clock.advance(60s);
    waitForRequests(QStringLiteral("account/rateLimits/read"), reads + 1);

    // Without a default the model becomes none.
    controller.disconnect();
    script({{"model/list", replying({{"data", Json::array({modelEntry("gpt-a", false)})}})}});
    controller.model = QStringLiteral("gone");
    connectAgent();
    // The first listed model, gpt-a, is not taken as a substitute.
    EXPECT_EQ(controller.model, std::nullopt);
}

TEST_F(ConnectionTest, DisconnectDuringTheModelListStopsTheAttemptWithoutATrace)
{
    // The silent step holds the attempt open at the model list, so the disconnect falls in the
    // middle of it.
    script({{"model/list", Json::array({Json{{"silent", true}}})}});
    QCoro::Task<> attempt = controller.connect(test::fakeAppServerExecutable());
    waitForRequests(QStringLiteral("model/list"));

    // A connect during the attempt starts nothing.
    test::runTask(controller.connect(test::fakeAppServerExecutable()));
    EXPECT_EQ(starts(), 1u);

    controller.disconnect();
    // The abandoned attempt must return without throwing. Events still queued are then delivered,
    // so that a late one would show in the checks below.
    test::runTask(std::move(attempt));
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller.connected);
    EXPECT_FALSE(controller.connecting);
    // This is what tells a chosen disconnect from a lost agent: with the connection no longer
    // wanted, no reconnect timer is set.
    EXPECT_FALSE(controller.connectionWanted);
    EXPECT_EQ(controller.phase, QStringLiteral("Связь закрыта. Проект остаётся на компьютере"));
    EXPECT_EQ(health().at("state"), "disabled");
    EXPECT_EQ(health().at("wanted"), false);
    EXPECT_FALSE(controller.reconnectTimer);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(ConnectionTest, ConnectWhileConnectedDoesNothing)
{
    connectAgent();
    ASSERT_TRUE(controller.connected);
    connectAgent();
    EXPECT_EQ(starts(), 1u);
}

TEST_F(ConnectionTest, TheGivenExecutableServesEveryReconnectionWithoutALookup)
{
    // The lookup would find this file first.
    test::writeText(profile / "other-codex", "#!/bin/sh\nexit 1\n");
    // The variable names a program that exits with 1, so a lookup on either attempt would show in
    // codexBinary and in the number of starts.
    environment.set("KELVARO_CODEX_BIN", (profile / "other-codex").string());
    script(failingStart);
    connectAgent();
    EXPECT_EQ(controller.codexBinary, test::fakeAppServerExecutable());
    clock.advance(2s);
    waitForAttemptEnd();
    EXPECT_EQ(starts(), 2u);
    // The executable given to connect() is remembered, and the retry after 2 s uses it again.
    EXPECT_EQ(controller.requestedBinary, test::fakeAppServerExecutable());
    EXPECT_EQ(controller.codexBinary, test::fakeAppServerExecutable());
}

TEST_F(ConnectionTest, WithoutAGivenExecutableTheLookupDecides)
{
    environment.set("KELVARO_CODEX_BIN", test::fakeAppServerExecutable().toStdString());
    test::runTask(controller.connect());
    EXPECT_TRUE(controller.connected);
    EXPECT_EQ(controller.codexBinary, test::fakeAppServerExecutable());
    // Stays empty when the lookup found the program, so a found path is not mistaken for a
    // requested one.
    EXPECT_EQ(controller.requestedBinary, std::nullopt);

    controller.disconnect();
    // With the three variables unset and both PATH and HOME pointing at an empty directory, the
    // lookup has nothing to find.
    const test::TempDir empty;
    environment.unset("KELVARO_CODEX_BIN");
    environment.unset("KELVARO_CODEX_RUNTIME_DIR");
    environment.unset("KELVARO_DATA_DIR");
    environment.set("PATH", empty.path().string());
    environment.set("HOME", empty.path().string());
    test::runTask(controller.connect());
    // The path found by the earlier connection must not survive a failed lookup.
    EXPECT_EQ(controller.codexBinary, std::nullopt);
    EXPECT_EQ(controller.detail, QStringLiteral("Движок Codex отсутствует в установке. Переустановите настольный клиент."));
    EXPECT_EQ(health().at("error_category"), "RpcFailure");
    // A missing program is retried like other failures.
    EXPECT_TRUE(controller.reconnectTimer);
}

TEST_F(ConnectionTest, AnAgentThatCannotStartOrEndsAtOnceFailsAndIsRetried)
{
    struct Case
    {
        const char *name;
        QString executable;
        const char *category;
    };
    test::writeText(profile / "not-a-program", "nothing to run");
    script({{"initialize", Json::array({Json{{"exit", 0}}})}});
    // The first program starts and exits with 0 on initialize, so the request fails. The second
    // cannot be launched at all and has its own category.
    for (const Case &c : {Case{"ends at once", test::fakeAppServerExecutable(), "RpcFailure"},
                          Case{"not executable", qpath(profile / "not-a-program"), "CodexLaunchFailure"}}) {
        SCOPED_TRACE(c.name);
        // Drops the reconnection that the previous case left waiting, so the next connect starts
        // from a closed state.
        controller.disconnect();
        test::runTask(controller.connect(c.executable));
        // The end of the child is heard after the attempt failed; it changes nothing of it.
        QCoreApplication::processEvents();
        EXPECT_FALSE(controller.connected);
        EXPECT_FALSE(controller.detail.value_or(QString()).isEmpty());
        EXPECT_EQ(controller.phase, failedPhase);
        EXPECT_EQ(health().at("state"), "failed");
        EXPECT_EQ(health().at("error_category"), c.category);
        EXPECT_TRUE(controller.reconnectTimer);
    }
}

TEST_F(ConnectionTest, HealthFileHoldsTheStateInItsOrderAndASymbolicLinkThereIsNeverWrittenThrough)
{
    connectAgent();
    const Json ready = health();
    std::vector<std::string> keys;
    for (const auto &[key, value] : ready.items())
        keys.push_back(key);
    // The keys are compared in file order, which is not alphabetical, so the JSON type has to keep
    // insertion order. There is no error_category while the agent is ready.
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "state", "time", "connected", "authenticated", "connecting",
                                              "wanted", "retry_attempt"}));
    // The time comes from the manual clock, so it can be compared exactly.
    EXPECT_EQ(ready.at("time"), utcIsoText(clock.wallMs()).toStdString());
    EXPECT_TRUE(QString::fromStdString(ready.at("time")).endsWith(QLatin1Char('Z')));
    controller.disconnect();

    test::writeText(profile / "elsewhere.json", "kept");
    fs::remove(profile / "connection-health.json");
    // Connecting and disconnecting both write the health file. With a link in its place they must
    // neither follow the link nor replace it.
    fs::create_symlink(profile / "elsewhere.json", profile / "connection-health.json");
    connectAgent();
    controller.disconnect();
    EXPECT_TRUE(fs::is_symlink(profile / "connection-health.json"));
    EXPECT_EQ(test::readText(profile / "elsewhere.json"), "kept");
}

} // namespace
} // namespace brevanta
