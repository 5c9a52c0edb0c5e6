/*
 * Tests the controller's model and effort choice and its record of rate limits. The choice tests
 * fill controller.models directly and need no agent: a choice is kept on the selected project, or
 * on the controller when there is none, and effectiveModel() and effectiveEffort() resolve what
 * applies. The quota tests script or hold account/rateLimits/read before connectAgent(), because
 * the connection starts that read itself, then wait on refreshingQuota or on keys in
 * controller.quota.
 */
#include "app/host/kelvaro_controller.h"

#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent_controller.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

Json effortOptions(std::initializer_list<const char *> efforts)
{
    Json options = Json::array();
    for (const char *effort : efforts)
        options.push_back(Json{{"reasoningEffort", effort}, {"description", "…"}});
    return options;
}

// The efforts are picked so that a result shows its source: high is gpt-a's default, while low is
// either an explicit choice or the hidden model's default.
const JsonArray catalogue{
    Json{{"model", "gpt-a"}, {"hidden", false}, {"defaultReasoningEffort", "high"},
         {"supportedReasoningEfforts", effortOptions({"low", "high"})}},
    Json{{"model", "gpt-hidden"}, {"hidden", true}, {"defaultReasoningEffort", "low"},
         {"supportedReasoningEfforts", effortOptions({"low"})}},
};

Json bucket(const char *id, int used)
{
    return Json{{"id", id}, {"name", id}, {"primary", {{"usedPercent", used}}}, {"secondary", nullptr}};
}

class ModelsTest : public test::ScriptedAgentControllerTest
{
protected:
    void selectProject()
    {
        controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Проект")});
        controller.selectedId = QStringLiteral("p1");
    }

    QString choiceFailure(const char *model, std::optional<QString> effort)
    {
        return test::failureMessage(
            [&] { test::runTask(controller.setModelPreferences(QString::fromLatin1(model), std::move(effort))); });
    }
};

TEST_F(ModelsTest, OnlyAnOfferedModelAndOneOfItsEffortsCanBeChosen)
{
    controller.models = catalogue;
    selectProject();
    EXPECT_EQ(choiceFailure("gpt-hidden", std::nullopt), QStringLiteral("Модель недоступна на этом компьютере"));
    EXPECT_EQ(choiceFailure("gpt-gone", std::nullopt), QStringLiteral("Модель недоступна на этом компьютере"));
    EXPECT_EQ(choiceFailure("gpt-a", QStringLiteral("turbo")), QStringLiteral("Уровень рассуждения недоступен для модели"));
    // This choice is valid, so busy alone is what refuses it. The refusals together must leave the
    // project's model unset.
    controller.busy = true;
    EXPECT_EQ(choiceFailure("gpt-a", QStringLiteral("low")), QStringLiteral("Дождитесь завершения задачи"));
    controller.busy = false;
    EXPECT_EQ(controller.project()->model, std::nullopt);

    EXPECT_EQ(choiceFailure("gpt-a", QStringLiteral("low")), QString());
    EXPECT_EQ(controller.project()->model, QStringLiteral("gpt-a"));
    EXPECT_EQ(controller.effectiveEffort(), QStringLiteral("low"));
    EXPECT_NE(test::readText(profile / "environment.json").find(R"("model":"gpt-a","effort":"low")"), std::string::npos);

    // No effort: the model's default serves the next turn.
    EXPECT_EQ(choiceFailure("gpt-a", std::nullopt), QString());
    EXPECT_EQ(controller.project()->effort, std::nullopt);
    EXPECT_EQ(controller.effectiveEffort(), QStringLiteral("high"));
    EXPECT_EQ(controller.model, std::nullopt);
}

TEST_F(ModelsTest, WithoutAProjectOnlyTheControllerWideModelChanges)
{
    controller.models = catalogue;
    EXPECT_EQ(choiceFailure("gpt-a", QStringLiteral("low")), QString());
    EXPECT_EQ(controller.model, QStringLiteral("gpt-a"));
    EXPECT_EQ(controller.effectiveModel(), QStringLiteral("gpt-a"));
    // Without a project the low passed above is not kept, so gpt-a's default applies: high.
    EXPECT_EQ(controller.effectiveEffort(), QStringLiteral("high"));
}

TEST_F(ModelsTest, EffectiveModelPrefersTheProjectsAndFindsHiddenEntriesToo)
{
    controller.models = catalogue;
    controller.model = QStringLiteral("gpt-a");
    selectProject();
    // Addresses are compared, so selectedModel() must point into controller.models and not at a
    // copy. Replacing that array would leave such a pointer dangling.
    EXPECT_EQ(controller.selectedModel(), &controller.models[0]);
    controller.project()->model = QStringLiteral("gpt-hidden");
    EXPECT_EQ(controller.effectiveModel(), QStringLiteral("gpt-hidden"));
    EXPECT_EQ(controller.selectedModel(), &controller.models[1]);
    EXPECT_EQ(controller.effectiveEffort(), QStringLiteral("low"));
    controller.project()->model = QStringLiteral("gpt-gone");
    // A model missing from the list has no entry to take a default from, so the effort is empty.
    EXPECT_EQ(controller.selectedModel(), nullptr);
    EXPECT_EQ(controller.effectiveEffort(), std::nullopt);
}

TEST_F(ModelsTest, QuotaReadsDoNotOverlapAndAFailedOneKeepsTheLastBuckets)
{
    agent.hold(QStringLiteral("account/rateLimits/read"));
    connectAgent();
    // The read the connection started is still waiting for the agent.
    ASSERT_TRUE(test::waitUntil([&] { return !agent.requests(QStringLiteral("account/rateLimits/read")).empty(); }));
    EXPECT_TRUE(controller.refreshingQuota);
    // A refresh asked for during a running read returns while the first is still held, and sends
    // no second request.
    test::runTask(controller.refreshQuota());
    EXPECT_EQ(agent.requests(QStringLiteral("account/rateLimits/read")).size(), 1u);

    const Json lastGood{{"buckets", Json::array({bucket("codex", 30)})}, {"checked_at", "2023-11-14T22:13:20.000Z"}};
    // Set while the read is still held, so the failure that follows has good data to keep. Just an
    // error is added: the buckets stay, and checked_at keeps its old time because nothing newer
    // was read.
    controller.quota = lastGood;
    agent.expire();
    ASSERT_TRUE(test::waitUntil([&] { return !controller.refreshingQuota; }));
    Json expected = lastGood;
    expected["error"] = "Не удалось обновить лимиты Codex";
    EXPECT_EQ(controller.quota, expected);
}

TEST_F(ModelsTest, QuotaReadEndingAfterADisconnectLeavesTheEmptiedMap)
{
    agent.hold(QStringLiteral("account/rateLimits/read"));
    connectAgent();
    ASSERT_TRUE(test::waitUntil([&] { return controller.refreshingQuota; }));
    controller.disconnect();
    // The read ends after disconnect() has emptied the map. It must write neither buckets nor an
    // error, or a disconnected controller would show quota again.
    ASSERT_TRUE(test::waitUntil([&] { return !controller.refreshingQuota; }));
    EXPECT_EQ(controller.quota, Json::object());
}

TEST_F(ModelsTest, QuotaReadsAndUpdatesFillTheBuckets)
{
    // With rateLimitsByLimitId present, the single rateLimits entry is passed over: two buckets
    // come out, not three. A window left out of the reply is stored as null.
    const JsonObject reply{{"rateLimits", {{"limitId", "ignored"}}},
                     {"rateLimitsByLimitId",
                      {{"codex", {{"limitName", "Codex"}, {"primary", {{"usedPercent", 25}, {"windowDurationMins", 300}}}}},
                       {"other", {{"primary", {{"usedPercent", 10}}}}}}}};
    agent.reply(QStringLiteral("account/rateLimits/read"), reply);
    connectAgent();
    ASSERT_TRUE(test::waitUntil([&] { return controller.quota.contains("buckets"); }));
    const JsonArray buckets = controller.quota.at("buckets");
    ASSERT_EQ(buckets.size(), 2u);
    EXPECT_EQ(buckets[0], Json({{"id", "codex"},
                                {"name", "Codex"},
                                {"primary", {{"usedPercent", 25}, {"windowDurationMins", 300}}},
                                {"secondary", nullptr}}));
    EXPECT_EQ(buckets[1].at("id"), "other");
    EXPECT_EQ(controller.quota.at("checked_at"), utcIsoText(clock.wallMs()).toStdString());

    // An update replaces the bucket of its id, moves it to the end and drops a refresh error.
    controller.quota["error"] = "Не удалось обновить лимиты Codex";
    // Moving the clock makes the update's checked_at differ from the first read's, so the last
    // check can tell them apart.
    clock.advance(5s);
    agent.notify(QStringLiteral("account/rateLimits/updated"),
                 {{"rateLimits", {{"limitId", "codex"}, {"primary", {{"usedPercent", 60}}}}}});
    ASSERT_TRUE(test::waitUntil([&] { return !controller.quota.contains("error"); }));
    const JsonArray merged = controller.quota.at("buckets");
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].at("id"), "other");
    // The old bucket is replaced whole, not merged: usedPercent goes from 25 to 60,
    // windowDurationMins is gone, and the name changes from Codex to the id codex because the
    // update carries no limitName.
    EXPECT_EQ(merged[1], Json({{"id", "codex"}, {"name", "codex"}, {"primary", {{"usedPercent", 60}}}, {"secondary", nullptr}}));
    EXPECT_EQ(controller.quota.at("checked_at"), utcIsoText(clock.wallMs()).toStdString());
}

} // namespace
} // namespace brevanta
