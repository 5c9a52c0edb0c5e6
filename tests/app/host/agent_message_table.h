#pragma once

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/host/agent_line.h"
#include "app/host/host_snapshot.h"
#include "app/host/quota_card_model.h"
#include "app/host/quota_limits.h"
#include "app/studio/home/home_model.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/outside_reply_cases.h"
#include "tests/support/app/reply_variants.h"
#include "tests/support/app/scripted_agent.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brevanta::test {

// The messages of the agent the application reads, each with a valid one as the pinned agent CLI
// gives it, and the check that every method the application sends or reads has a row here.

// A message of the agent, and whether its reader needs a running turn first.
struct AgentMessage
{
    std::string method;
    Json valid;
    bool inTurn = false;
};

// A reply of the agent to a request of the application.
struct AgentReply
{
    QString method;
    Json valid;
};

// A notification of the agent.
inline Json agentEvent(const std::string &method, Json params)
{
    return Json{{"method", method}, {"params", std::move(params)}};
}

// A request of the agent, which the application answers.
inline Json agentRequest(const std::string &method, Json params)
{
    return Json{{"id", 41}, {"method", method}, {"params", std::move(params)}};
}

// The result a changed reply hands its requester, as the agent's bridge reads the reply line; none
// when the line is unreadable, and the request then waits out its time limit.
inline std::optional<JsonObject> replyResult(const ReplyVariant &variant)
{
    const AgentLine line = readAgentLine(QByteArray::fromStdString("{\"id\":1,\"result\":" + variant.bytes + "}"));
    if (line.kind != AgentLine::Kind::Reply || !line.readable)
        return std::nullopt;
    return line.result;
}

// Scripts `agent` to answer `method` with the changed reply: its result, or the failure of a
// request whose reply never came readable.
inline void scriptReply(ScriptedAgent &agent, const QString &method, const ReplyVariant &variant)
{
    if (const std::optional<JsonObject> result = replyResult(variant)) {
        agent.reply(method, Json(*result));
        return;
    }
    agent.answer(method, [method](const Json &) -> JsonObject {
        throw TimeoutFailure(QStringLiteral("Codex не ответил на запрос %1 за 45 с").arg(method));
    });
}

// A line of the agent as its bridge routes it: an event goes to the readers of the agent's feed; a
// line that is no JSON object is read elsewhere as unreadable, and a reply nobody waits for changes
// nothing. An exception out of a reader would reach the event loop: the case fails.
inline void deliverAgentLine(ScriptedAgent &agent, const std::string &bytes)
{
    const AgentLine line = readAgentLine(QByteArray::fromStdString(bytes));
    if (line.kind != AgentLine::Kind::Event)
        return;
    try {
        emit agent.event(line.event);
        QCoreApplication::sendPostedEvents();
    } catch (const std::exception &escaped) {
        ADD_FAILURE() << "reached the event loop: " << escaped.what();
    }
}

// What a person is shown of the controller: the snapshot the phones get, written out as the bridge
// sends it; the selected chat's messages, whose texts are texts; the limits card; and the studio's
// cards of the work items and of the agent's requests, whose answers name each question they answer.
inline void expectShown(const ControllerHarness &controller)
{
    try {
        const Json snapshot = hostSnapshot(controller, SnapshotLinkState{});
        EXPECT_FALSE(plainJson(snapshot).empty());
        const QuotaCardModel quota(controller.quota, {}, Clock::system());
        for (const QuotaCardModel::Bucket &bucket : quota.buckets())
            EXPECT_FALSE(bucket.windows.isEmpty() && !bucket.missing);
        (void)quota.checkedText();
        EXPECT_TRUE(inRussian(quotaSummary(controller.quota)));
        for (const Json &item : controller.workItems)
            EXPECT_FALSE((HomeModel::workItemTitle(item) + HomeModel::workItemDetails(item)).isEmpty());
        for (const Json &request : controller.pendingRequests) {
            EXPECT_FALSE(HomeModel::requestTexts(request).title.isEmpty());
            const Json answers(HomeModel::questionAnswers(request, {QStringLiteral("Да")}));
            for (const auto &[id, answer] : answers.at("answers").items())
                EXPECT_FALSE(id.empty()) << request.dump().substr(0, 300);
        }
    } catch (const std::exception &failed) {
        ADD_FAILURE() << "showing it failed: " << failed.what();
    }
    if (const KelvaroProject *selected = controller.project()) {
        for (const Json &record : selected->messages) {
            const Json *text = jsonMember(record, "text");
            EXPECT_TRUE(!text || text->is_string()) << record.dump().substr(0, 200);
        }
    }
}

// The browser sign-in address the pinned CLI answers account/login/start with.
inline const std::string agentSignInPage = "https://auth.openai.com/oauth/authorize?response_type=code&redirect_uri="
                                           "http%3A%2F%2F127.0.0.1%3A1455%2Fauth%2Fcallback&state=abc";

// The token counts of a turn as the pinned CLI reports them: `input` in, 2 out.
inline Json agentTokenUsage(std::int64_t input)
{
    const Json step{{"totalTokens", 12}, {"inputTokens", 10}, {"cachedInputTokens", 0}, {"outputTokens", 2},
                    {"reasoningOutputTokens", 0}};
    Json total = step;
    total["inputTokens"] = input;
    total["totalTokens"] = input + 2;
    return Json{{"total", total}, {"last", step}, {"modelContextWindow", 258400}};
}

inline const Json &agentTurn()
{
    static const Json turn{{"id", "turn-1"}, {"status", "inProgress"}, {"items", Json::array()}};
    return turn;
}

// What the controller's event reader reads.
inline const std::vector<AgentMessage> &controllerMessages()
{
    static const std::vector<AgentMessage> messages{
        {"account/rateLimits/updated",
         agentEvent("account/rateLimits/updated",
                    {{"rateLimits",
                      {{"primary", {{"usedPercent", 12}, {"windowDurationMins", 300}, {"resetsAt", 1700003600}}},
                       {"secondary", {{"usedPercent", 40}, {"windowDurationMins", 10080}, {"resetsAt", 1700600000}}}}}}),
         false},
        {"thread/name/updated", agentEvent("thread/name/updated", {{"threadId", "th-1"}, {"threadName", "Новый чат"}}), false},
        {"bridge/disconnected", agentEvent("bridge/disconnected", {{"code", 1}}), true},
        {"account/login/completed",
         agentEvent("account/login/completed", {{"loginId", "login-1"}, {"success", true}, {"error", nullptr}}), false},
        {"account/updated", agentEvent("account/updated", {{"authMode", "chatgpt"}}), false},
        {"turn/started", agentEvent("turn/started", {{"threadId", "th-1"}, {"turn", agentTurn()}}), false},
        {"item/agentMessage/delta",
         agentEvent("item/agentMessage/delta", {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"itemId", "a1"}, {"delta", "При"}}),
         true},
        {"item/started",
         agentEvent("item/started",
                    {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"item", {{"type", "agentMessage"}, {"id", "a1"}, {"text", ""}}}}),
         true},
        {"item/completed",
         agentEvent("item/completed",
                    {{"threadId", "th-1"},
                     {"turnId", "turn-1"},
                     {"item", {{"type", "commandExecution"}, {"id", "c1"}, {"command", "ls"}, {"status", "completed"},
                               {"aggregatedOutput", "a.txt"}, {"exitCode", 0}}}}),
         true},
        {"turn/completed",
         agentEvent("turn/completed",
                    {{"threadId", "th-1"}, {"turn", {{"id", "turn-1"}, {"status", "completed"}, {"error", nullptr}}}}),
         true},
        {"error",
         agentEvent("error",
                    {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"error", {{"message", "Сбой модели"}}}, {"willRetry", false}}),
         true},
        {"item/commandExecution/requestApproval",
         agentRequest("item/commandExecution/requestApproval",
                      {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"itemId", "c1"}, {"command", "rm -rf build"},
                       {"cwd", "/tmp"}, {"reason", "Удалить сборку"}}),
         true},
        {"item/fileChange/requestApproval",
         agentRequest("item/fileChange/requestApproval",
                      {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"itemId", "f1"}, {"reason", nullptr}}),
         true},
        {"item/tool/requestUserInput",
         agentRequest("item/tool/requestUserInput",
                      {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"itemId", "t1"},
                       {"questions",
                        Json::array({{{"id", "q1"}, {"header", "Выбор"}, {"question", "Какой?"}, {"options", Json::array()}}})}}),
         true},
        {"item/permissions/requestApproval",
         agentRequest("item/permissions/requestApproval",
                      {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"permissions", Json::object()}}),
         true},
    };
    return messages;
}

// The replies a connection attempt reads.
inline const std::vector<AgentReply> &connectionReplies()
{
    static const std::vector<AgentReply> replies{
        {"account/read",
         {{"account", {{"type", "chatgpt"}, {"email", "ana@example.com"}, {"planType", "plus"}}},
          {"requiresOpenaiAuth", true}}},
        {"model/list",
         {{"data",
           Json::array({{{"model", "gpt-a"}, {"displayName", "GPT A"}, {"isDefault", true}, {"hidden", false},
                         {"defaultReasoningEffort", "medium"},
                         {"supportedReasoningEfforts", Json::array({{{"reasoningEffort", "medium"}}})}}})},
          {"nextCursor", nullptr}}},
        {"thread/resume", {{"thread", {{"id", "th-1"}, {"turns", Json::array()}}}}},
        {"thread/read",
         {{"thread",
           {{"id", "th-1"},
            {"turns",
             Json::array({{{"id", "turn-1"},
                           {"status", "completed"},
                           {"items", Json::array({{{"type", "agentMessage"}, {"id", "a1"}, {"text", "Привет"}}})}}})}}}}},
        {"thread/list",
         {{"data",
           Json::array({{{"id", "th-9"}, {"cwd", "/home/ana/code"}, {"name", "Чат"}, {"preview", "Привет"}, {"updatedAt", 1700000000}}})},
          {"nextCursor", nullptr}}},
        {"account/rateLimits/read",
         {{"rateLimits",
           {{"primary", {{"usedPercent", 12}, {"windowDurationMins", 300}, {"resetsAt", 1700003600}}},
            {"secondary", nullptr}}}}},
    };
    return replies;
}

// The replies of the controller's actions: a thread, a turn, its stop, a sign-in and a sign-out.
inline const std::vector<AgentReply> &actionReplies()
{
    static const std::vector<AgentReply> replies{
        {"thread/start",
         {{"thread",
           {{"id", "th-1"}, {"sessionId", "th-1"}, {"preview", ""}, {"model", "gpt-a"}, {"modelProvider", "fake"},
            {"status", {{"type", "idle"}}}, {"path", "/home/ana/.codex/sessions/rollout-th-1.jsonl"},
            {"cwd", "/home/ana/code"}, {"cliVersion", "0.172.0"}, {"source", "vscode"}, {"turns", Json::array()}}},
          {"model", "gpt-a"},
          {"approvalPolicy", "on-request"},
          {"sandbox", {{"type", "readOnly"}, {"networkAccess", false}}},
          {"reasoningEffort", "medium"}}},
        {"turn/start", {{"turn", agentTurn()}}},
        {"turn/interrupt", Json::object()},
        {"account/login/start",
         {{"type", "chatgptDeviceCode"}, {"loginId", "login-1"}, {"userCode", "ABCD-1234"},
          {"verificationUrl", "https://auth.openai.com/codex/device"}}},
        {"account/login/start", {{"type", "chatgpt"}, {"loginId", "login-1"}, {"authUrl", agentSignInPage}}},
        {"account/login/cancel", {{"status", "canceled"}}},
        {"account/logout", Json::object()},
    };
    return replies;
}

// The sign-in notifications, read while a sign-in is pending.
inline const std::vector<AgentMessage> &signInMessages()
{
    static const std::vector<AgentMessage> messages{
        {"account/login/completed",
         agentEvent("account/login/completed", {{"loginId", "login-1"}, {"success", true}, {"error", nullptr}})},
        {"account/updated", agentEvent("account/updated", {{"authMode", "chatgpt"}, {"planType", "plus"}})},
    };
    return messages;
}

// What usage accounting reads of the agent's feed, and whether it comes within a running turn.
inline const std::vector<AgentMessage> &usageMessages()
{
    static const std::vector<AgentMessage> messages{
        {"turn/started",
         agentEvent("turn/started",
                    {{"threadId", "th-1"},
                     {"turn", {{"id", "turn-1"}, {"rootTurnId", "turn-1"}, {"status", "inProgress"}, {"items", Json::array()}}}}),
         false},
        {"thread/tokenUsage/updated",
         agentEvent("thread/tokenUsage/updated", {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"tokenUsage", agentTokenUsage(10)}}),
         true},
        {"thread/started",
         agentEvent("thread/started", {{"thread", {{"id", "th-2"}, {"parentThreadId", "th-1"}, {"turns", Json::array()}}}}),
         true},
        {"item/started",
         agentEvent("item/started",
                    {{"threadId", "th-1"},
                     {"turnId", "turn-1"},
                     {"item", {{"type", "collabAgentToolCall"}, {"id", "call-1"}, {"tool", "spawnAgent"},
                               {"status", "inProgress"}, {"senderThreadId", "th-1"},
                               {"receiverThreadIds", Json::array({"th-2"})}, {"agentsStates", Json::object()}}}}),
         true},
        {"item/completed",
         agentEvent("item/completed",
                    {{"threadId", "th-1"},
                     {"turnId", "turn-1"},
                     {"item", {{"type", "agentMessage"}, {"id", "a1"}, {"text", "Готово"}}}}),
         true},
        {"model/rerouted",
         agentEvent("model/rerouted", {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"fromModel", "gpt-a"},
                                       {"toModel", "gpt-b"}, {"reason", "highRiskCyberActivity"}}),
         true},
        {"turn/completed",
         agentEvent("turn/completed",
                    {{"threadId", "th-1"}, {"turn", {{"id", "turn-1"}, {"status", "completed"}, {"items", Json::array()}}}}),
         true},
        {"account/updated", agentEvent("account/updated", {{"authMode", "chatgpt"}, {"planType", "plus"}}), true},
        {"account/login/completed",
         agentEvent("account/login/completed", {{"loginId", "login-1"}, {"success", true}, {"error", nullptr}}), true},
        {"bridge/disconnected", agentEvent("bridge/disconnected", {{"code", 1}}), true},
    };
    return messages;
}

// The replies usage accounting asks for: the account a request is bound to, and the thread whose
// session log an audit reads.
inline const std::vector<AgentReply> &usageReplies()
{
    static const std::vector<AgentReply> replies{
        {"account/read",
         {{"account", {{"type", "chatgpt"}, {"email", "ana@example.com"}, {"planType", "plus"}}},
          {"requiresOpenaiAuth", true}}},
        {"thread/read",
         {{"thread",
           {{"id", "th-1"}, {"modelProvider", "fake"}, {"path", "/home/ana/.codex/sessions/rollout-th-1.jsonl"},
            {"turns", Json::array()}}}}},
    };
    return replies;
}

// The text of an application source file under the source folder.
inline QString applicationSource(const QString &file)
{
    const char *root = std::getenv("BREVANTA_SOURCE_DIR");
    QFile source(QString::fromUtf8(root ? root : ".") + QStringLiteral("/") + file);
    EXPECT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
    return QString::fromUtf8(source.readAll());
}

inline std::set<std::string> matches(const QString &text, const QRegularExpression &pattern)
{
    std::set<std::string> found;
    for (auto match = pattern.globalMatch(text); match.hasNext();)
        found.insert(match.next().captured(1).toStdString());
    return found;
}

// The methods a source file of the application compares a message's method with.
inline std::set<std::string> methodsRead(const char *sourceFile)
{
    static const QRegularExpression compared(QStringLiteral(R"re(method == QLatin1String\("([^"]+)"\))re"));
    return matches(applicationSource(QString::fromUtf8(sourceFile)), compared);
}

// The methods the application's code sends to the agent, through the controller's connection or
// the readers given a request of it, wherever they are sent from. The bridge's own handshake is not
// among them.
inline std::set<std::string> methodsSent()
{
    static const QRegularExpression sent(
        QStringLiteral(R"re((?:request|requestAgent|agentRequest)\(\s*QStringLiteral\("([a-zA-Z]+/[a-zA-Z/]+)"\))re"));
    const char *root = std::getenv("BREVANTA_SOURCE_DIR");
    // Absolute, so that the files found name themselves from the application folder down.
    const QString application = QDir(QString::fromUtf8(root ? root : ".")).absoluteFilePath(QStringLiteral("app"));
    std::set<std::string> methods;
    int files = 0;
    for (QDirIterator each(application, {QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories); each.hasNext();) {
        ++files;
        methods.merge(matches(applicationSource(QStringLiteral("app/") + QDir(application).relativeFilePath(each.next())), sent));
    }
    EXPECT_GT(files, 0) << application.toStdString();
    return methods;
}

} // namespace brevanta::test
