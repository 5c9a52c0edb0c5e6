#include "app/host/codex_bridge.h"

#include "local_relay/fake_model_server.h"
#include "tests/support/app/bridge_event_log.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/run_task.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

// The bridge driving the pinned agent CLI, with a fake model on loopback.
class CodexAgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(test::codexExecutable()).isExecutable())
            << "The pinned agent CLI is not installed: run `npm ci` in tools/agent (tools/dev does it).";
        home.emplace(model.port());
        test::runTask(bridge.start(test::codexExecutable(), home->project()), 30s);
    }

    void TearDown() override
    {
        bridge.close();
        test::waitForChildProcessesToEnd();
    }

    JsonObject call(const QString &method, JsonObject params = {})
    {
        return test::runTask(bridge.request(method, std::move(params)), 30s);
    }

    static std::string text(const Json &value, const Json::json_pointer &pointer)
    {
        return value.value(pointer, std::string());
    }

    std::string startThread()
    {
        const JsonObject started = call(QStringLiteral("thread/start"),
                                        {{"cwd", home->project()},
                                         {"sandbox", "workspace-write"},
                                         {"approvalPolicy", "on-request"},
                                         {"approvalsReviewer", "user"},
                                         {"model", "fake-model"}});
        return text(started, "/thread/id"_json_pointer);
    }

    std::string startTurn(const std::string &threadId, const std::string &prompt)
    {
        const JsonObject started = call(QStringLiteral("turn/start"),
                                        {{"threadId", threadId},
                                         {"input", Json::array({Json::object({{"type", "text"}, {"text", prompt}})})}});
        return text(started, "/turn/id"_json_pointer);
    }

    // The next turn/completed of `turnId`.
    Json completedTurn(const std::string &turnId)
    {
        return events.waitFor(QStringLiteral("turn/completed"), [&](const Json &event) {
            return text(event, "/params/turn/id"_json_pointer) == turnId;
        });
    }

    test::FakeModelServer model;
    std::optional<test::CodexAgentHome> home;
    CodexBridge bridge;
    test::BridgeEventLog events{bridge};
};

TEST_F(CodexAgentTest, ReadsTheAccountListsModelsAndStartsAThread)
{
    const JsonObject account = call(QStringLiteral("account/read"), {{"refreshToken", false}});
    EXPECT_TRUE(account.at("account").is_null());
    EXPECT_EQ(account.at("requiresOpenaiAuth"), false);

    const JsonObject models = call(QStringLiteral("model/list"));
    ASSERT_TRUE(models.at("data").is_array());
    ASSERT_FALSE(models.at("data").empty());
    for (const Json &entry : models.at("data")) {
        EXPECT_TRUE(entry.at("model").is_string());
        EXPECT_TRUE(entry.at("isDefault").is_boolean());
    }

    const std::string threadId = startThread();
    EXPECT_FALSE(threadId.empty());
    const Json started = events.waitFor(QStringLiteral("thread/started"));
    EXPECT_EQ(text(started, "/params/thread/id"_json_pointer), threadId);

    EXPECT_THROW(call(QStringLiteral("no/such/method")), RpcFailure);
    EXPECT_TRUE(events.withMethod(QStringLiteral("bridge/protocolError")).empty());
}

TEST_F(CodexAgentTest, TurnsStreamAskForApprovalStopOnInterruptAndFailOnAModelError)
{
    const std::string threadId = startThread();

    model.answerText(QStringLiteral("msg_whole"), {QStringLiteral("При"), QStringLiteral("вет")});
    const std::string whole = startTurn(threadId, "Скажи привет");
    const Json completed = completedTurn(whole);
    EXPECT_EQ(text(completed, "/params/turn/status"_json_pointer), "completed");
    std::string streamed;
    for (const Json &delta : events.withMethod(QStringLiteral("item/agentMessage/delta"))) {
        EXPECT_EQ(text(delta, "/params/turnId"_json_pointer), whole);
        EXPECT_EQ(text(delta, "/params/itemId"_json_pointer), "msg_whole");
        streamed += text(delta, "/params/delta"_json_pointer);
    }
    EXPECT_EQ(streamed, "Привет");
    bool messageCompleted = false;
    for (const Json &item : events.withMethod(QStringLiteral("item/completed"))) {
        if (text(item, "/params/item/type"_json_pointer) == "agentMessage") {
            EXPECT_EQ(text(item, "/params/item/id"_json_pointer), "msg_whole");
            EXPECT_EQ(text(item, "/params/item/text"_json_pointer), "Привет");
            messageCompleted = true;
        }
    }
    EXPECT_TRUE(messageCompleted);
    ASSERT_EQ(model.requests().size(), 1u);
    EXPECT_NE(plainJson(model.requests().front().at("input")).find("Скажи привет"), std::string::npos);

    // The agent's own request comes as an event, with an integer id that is not a reply's.
    model.answerToolCall(QStringLiteral("call_escalated"), Json::object({{"cmd", "touch escalated"},
                                                                        {"sandbox_permissions", "require_escalated"},
                                                                        {"justification", "Нужна запись"}}));
    model.answerText(QStringLiteral("msg_declined"), {QStringLiteral("Не буду")});
    const std::string asking = startTurn(threadId, "Создай файл");
    const Json approval = events.waitFor(QStringLiteral("item/commandExecution/requestApproval"));
    ASSERT_TRUE(approval.at("id").is_number_integer());
    EXPECT_EQ(text(approval, "/params/turnId"_json_pointer), asking);
    bridge.respond(approval.at("id"), {{"decision", "decline"}});
    const Json command = events.waitFor(QStringLiteral("item/completed"), [](const Json &event) {
        return text(event, "/params/item/type"_json_pointer) == "commandExecution";
    });
    EXPECT_EQ(text(command, "/params/item/status"_json_pointer), "declined");
    EXPECT_EQ(text(completedTurn(asking), "/params/turn/status"_json_pointer), "completed");
    EXPECT_FALSE(QFileInfo::exists(home->project() + QStringLiteral("/escalated")));

    model.answerStalled(QStringLiteral("msg_stalled"), QStringLiteral("Ждите"));
    const std::string stalled = startTurn(threadId, "Долгая задача");
    events.waitFor(QStringLiteral("item/agentMessage/delta"),
                   [&](const Json &event) { return text(event, "/params/turnId"_json_pointer) == stalled; });
    EXPECT_EQ(call(QStringLiteral("turn/interrupt"), {{"threadId", threadId}, {"turnId", stalled}}), JsonObject{});
    EXPECT_EQ(text(completedTurn(stalled), "/params/turn/status"_json_pointer), "interrupted");

    model.answerStatus(500);
    const std::string failing = startTurn(threadId, "Ошибка модели");
    const Json error = events.waitFor(QStringLiteral("error"));
    EXPECT_EQ(error.value("/params/willRetry"_json_pointer, true), false);
    EXPECT_EQ(text(completedTurn(failing), "/params/turn/status"_json_pointer), "failed");

    model.answerText(QStringLiteral("msg_after"), {QStringLiteral("Снова работаю")});
    EXPECT_EQ(text(completedTurn(startTurn(threadId, "Ещё раз")), "/params/turn/status"_json_pointer), "completed");
    EXPECT_TRUE(events.withMethod(QStringLiteral("bridge/protocolError")).empty());
}

} // namespace
} // namespace brevanta
