#include "app/host/kelvaro_controller.h"

#include "app/common/failures.h"
#include "app/host/agent_line.h"
#include "app/host/host_snapshot.h"
#include "tests/support/app/outside_reply_cases.h"
#include "tests/support/app/scripted_agent_controller.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>

namespace brevanta {
namespace {

// A message of the agent the controller reads, as the agent gives it, and whether it comes
// within a running turn.
struct AgentMessage
{
    std::string method;
    Json valid;
    bool inTurn;
};

Json event(const std::string &method, Json params)
{
    return Json{{"method", method}, {"params", std::move(params)}};
}

Json request(const std::string &method, Json params)
{
    return Json{{"id", 41}, {"method", method}, {"params", std::move(params)}};
}

const std::vector<AgentMessage> &agentMessages()
{
    static const Json turn{{"id", "turn-1"}, {"status", "inProgress"}, {"items", Json::array()}};
    static const std::vector<AgentMessage> messages{
        {"account/rateLimits/updated",
         event("account/rateLimits/updated",
               {{"rateLimits",
                 {{"primary", {{"usedPercent", 12}, {"windowDurationMins", 300}, {"resetsAt", 1700003600}}},
                  {"secondary", {{"usedPercent", 40}, {"windowDurationMins", 10080}, {"resetsAt", 1700600000}}}}}}),
         false},
        {"thread/name/updated", event("thread/name/updated", {{"threadId", "th-1"}, {"threadName", "Новый чат"}}), false},
        {"bridge/disconnected", event("bridge/disconnected", {{"code", 1}}), true},
        {"account/login/completed",
         event("account/login/completed", {{"loginId", "login-1"}, {"success", true}, {"error", nullptr}}), false},
        {"account/updated", event("account/updated", {{"authMode", "chatgpt"}}), false},
        {"turn/started", event("turn/started", {{"threadId", "th-1"}, {"turn", turn}}), false},
        {"item/agentMessage/delta",
         event("item/agentMessage/delta", {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"itemId", "a1"}, {"delta", "При"}}),
         true},
        {"item/started",
         event("item/started",
               {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"item", {{"type", "agentMessage"}, {"id", "a1"}, {"text", ""}}}}),
         true},
        {"item/completed",
         event("item/completed",
               {{"threadId", "th-1"},
                {"turnId", "turn-1"},
                {"item", {{"type", "commandExecution"}, {"id", "c1"}, {"command", "ls"}, {"status", "completed"},
                          {"aggregatedOutput", "a.txt"}, {"exitCode", 0}}}}),
         true},
        {"turn/completed",
         event("turn/completed", {{"threadId", "th-1"}, {"turn", {{"id", "turn-1"}, {"status", "completed"}, {"error", nullptr}}}}),
         true},
        {"error",
         event("error", {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"error", {{"message", "Сбой модели"}}}, {"willRetry", false}}),
         true},
        {"item/commandExecution/requestApproval",
         request("item/commandExecution/requestApproval",
                 {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"itemId", "c1"}, {"command", "rm -rf build"}, {"cwd", "/tmp"},
                  {"reason", "Удалить сборку"}}),
         true},
        {"item/fileChange/requestApproval",
         request("item/fileChange/requestApproval", {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"itemId", "f1"}, {"reason", nullptr}}),
         true},
        {"item/tool/requestUserInput",
         request("item/tool/requestUserInput",
                 {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"itemId", "t1"},
                  {"questions", Json::array({{{"id", "q1"}, {"header", "Выбор"}, {"question", "Какой?"}, {"options", Json::array()}}})}}),
         true},
        {"item/permissions/requestApproval",
         request("item/permissions/requestApproval", {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"permissions", Json::object()}}),
         true},
    };
    return messages;
}

// Every method the controller's event reader tells apart, as its source names them.
std::set<std::string> methodsRead()
{
    const char *root = std::getenv("BREVANTA_SOURCE_DIR");
    QFile source(QString::fromUtf8(root ? root : ".") + QStringLiteral("/app/host/kelvaro_controller_events.cpp"));
    EXPECT_TRUE(source.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(source.readAll());
    std::set<std::string> methods;
    static const QRegularExpression compared(QStringLiteral(R"re(method == QLatin1String\("([^"]+)"\))re"));
    for (auto match = compared.globalMatch(text); match.hasNext();)
        methods.insert(match.next().captured(1).toStdString());
    return methods;
}

// Hands the controller every change of every message of the agent, in one run.
class AgentMessagesTest : public test::ScriptedAgentControllerTest
{
protected:
    AgentMessagesTest()
    {
        KelvaroProject selected{QStringLiteral("p1"), QStringLiteral("Проект")};
        selected.threadId = QStringLiteral("th-1");
        controller.projects.push_back(selected);
        controller.selectedId = QStringLiteral("p1");
    }

    // A line of the agent as its bridge routes it: an event goes to the controller; a line that
    // is no JSON object is read elsewhere as unreadable, and a reply nobody waits for changes nothing.
    void deliver(const std::string &bytes)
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

    // What the phones are shown of the computer: the snapshot, written out as the bridge sends it.
    void expectShown()
    {
        try {
            const Json snapshot = hostSnapshot(controller, SnapshotLinkState{});
            EXPECT_FALSE(plainJson(snapshot).empty());
        } catch (const std::exception &failed) {
            ADD_FAILURE() << "the snapshot failed: " << failed.what();
        }
        for (const Json &record : controller.projects.front().messages) {
            const Json *text = jsonMember(record, "text");
            EXPECT_TRUE(!text || text->is_string()) << record.dump().substr(0, 200);
        }
    }

    // Back to an idle controller between cases, as a finished turn leaves it.
    void reset()
    {
        deliver(event("turn/completed", {{"threadId", "th-1"}, {"turn", {{"id", "turn-1"}, {"status", "completed"}}}}).dump());
        controller.busy = false;
        controller.turnId.reset();
        controller.pendingRequests.clear();
        controller.projects.front().messages.clear();
        controller.projects.front().title = QStringLiteral("Проект");
        controller.detail.reset();
    }
};

TEST_F(AgentMessagesTest, EveryChangeOfEveryMessageLeavesTheControllerShowingAndAnswering)
{
    int cases = 0;
    for (const AgentMessage &message : agentMessages()) {
        for (const test::ReplyVariant &variant : test::outsideReplyCases(message.valid)) {
            SCOPED_TRACE(message.method + " " + test::describe(variant));
            ++cases;
            if (message.inTurn)
                deliver(event("turn/started", {{"threadId", "th-1"}, {"turn", {{"id", "turn-1"}, {"status", "inProgress"}}}}).dump());
            deliver(variant.bytes);
            expectShown();
            reset();
        }
    }
    // Still answering: a turn after them all is shown to its end.
    deliver(event("turn/started", {{"threadId", "th-1"}, {"turn", {{"id", "turn-2"}, {"status", "inProgress"}}}}).dump());
    deliver(event("item/agentMessage/delta", {{"threadId", "th-1"}, {"turnId", "turn-2"}, {"itemId", "a9"}, {"delta", "Готово"}}).dump());
    deliver(event("turn/completed", {{"threadId", "th-1"}, {"turn", {{"id", "turn-2"}, {"status", "completed"}}}}).dump());
    ASSERT_FALSE(controller.projects.front().messages.empty());
    EXPECT_EQ(controller.projects.front().messages.back().value("text", Json()), "Готово");
    EXPECT_FALSE(controller.busy);

    std::set<std::string> rows;
    for (const AgentMessage &message : agentMessages())
        rows.insert(message.method);
    for (const std::string &method : methodsRead())
        EXPECT_TRUE(rows.contains(method)) << "the controller reads " << method << ", which has no row";
    std::cout << cases << " agent messages\n";
}

// A reply of the agent to a request of the controller's connection, as the agent gives it.
struct AgentReply
{
    QString method;
    Json valid;
};

const std::vector<AgentReply> &connectionReplies()
{
    static const std::vector<AgentReply> replies{
        {"account/read", test::signedInAccount("ana@example.com")},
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

TEST_F(AgentMessagesTest, EveryChangeOfAConnectionReplyEndsConnectedOrFailedInRussian)
{
    int cases = 0;
    std::set<QString> rows;
    for (const AgentReply &reply : connectionReplies())
        rows.insert(reply.method);
    for (const AgentReply &changed : connectionReplies()) {
        for (const test::ReplyVariant &variant : test::outsideReplyCases(changed.valid)) {
            SCOPED_TRACE(changed.method.toStdString() + " " + test::describe(variant));
            ++cases;
            for (const AgentReply &reply : connectionReplies())
                agent.reply(reply.method, reply.valid);
            // As the agent's bridge reads the reply line: a result that is no object is unreadable,
            // and the request waits out its time limit.
            const AgentLine line = readAgentLine(QByteArray::fromStdString("{\"id\":1,\"result\":" + variant.bytes + "}"));
            if (line.kind == AgentLine::Kind::Reply && line.readable) {
                agent.reply(changed.method, Json(line.result));
            } else {
                agent.answer(changed.method, [method = changed.method](const Json &) -> JsonObject {
                    throw TimeoutFailure(QStringLiteral("Codex не ответил на запрос %1 за 45 с").arg(method));
                });
            }
            try {
                connectAgent();
            } catch (const std::exception &escaped) {
                ADD_FAILURE() << "escaped: " << escaped.what();
            }
            QCoreApplication::sendPostedEvents();
            if (!controller.connected || controller.detail)
                EXPECT_TRUE(controller.detail && test::inRussian(*controller.detail))
                    << (controller.detail ? controller.detail->toStdString() : "no detail");
            expectShown();
            controller.disconnect();
            QCoreApplication::sendPostedEvents();
        }
    }
    for (const QString &method : agent.methods())
        EXPECT_TRUE(rows.contains(method)) << "the controller reads a reply of " << method.toStdString() << ", which has no row";
    std::cout << cases << " agent replies\n";
}

} // namespace
} // namespace brevanta
