/*
 * Puts the controller through variants built from valid agent messages and connection replies, one
 * case at a time, and checks what it shows afterwards. In the first test a variant arrives as an
 * event line, and reset() brings the shared controller back to idle before the next. In the
 * second, a variant replaces one scripted reply of an otherwise valid connection, which must end
 * connected or with a Russian failure text. The last test uses no controller: it compares the
 * method names found in the application's sources with the tables that feed the other tests.
 */
#include "app/host/kelvaro_controller.h"

#include "tests/app/host/agent_message_table.h"
#include "tests/support/app/outside_reply_cases.h"
#include "tests/support/app/scripted_agent_controller.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <iostream>
#include <set>

namespace brevanta {
namespace {

using test::agentEvent;
using test::AgentMessage;
using test::AgentReply;

// Hands the controller every change of every message of the agent, in one run.
class AgentMessagesTest : public test::ScriptedAgentControllerTest
{
protected:
    AgentMessagesTest()
    {
        // The selected project is tied to thread th-1, the thread that the turn events built in
        // these tests name.
        KelvaroProject selected{QStringLiteral("p1"), QStringLiteral("Проект")};
        selected.threadId = QStringLiteral("th-1");
        controller.projects.push_back(selected);
        controller.selectedId = QStringLiteral("p1");
    }

    // Takes raw bytes rather than a Json value, so a variant reaches the agent's line as it
    // stands.
    void deliver(const std::string &bytes) { test::deliverAgentLine(agent, bytes); }
    void expectShown() { test::expectShown(controller); }

    // Back to an idle controller between cases, as a finished turn leaves it.
    void reset()
    {
        // The completion goes first, so that whatever its handling writes to the controller is
        // wiped by the assignments below. These set the fields directly because a variant may have
        // left them in a state that an ordinary completion does not undo, such as another turn id
        // or a pending request.
        deliver(agentEvent("turn/completed", {{"threadId", "th-1"}, {"turn", {{"id", "turn-1"}, {"status", "completed"}}}}).dump());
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
    for (const AgentMessage &message : test::controllerMessages()) {
        for (const test::ReplyVariant &variant : test::outsideReplyCases(message.valid)) {
            SCOPED_TRACE(message.method + " " + test::describe(variant));
            ++cases;
            // Messages marked inTurn need a running turn to act on. It is turn-1, the same id that
            // reset() completes.
            if (message.inTurn)
                deliver(agentEvent("turn/started", {{"threadId", "th-1"}, {"turn", {{"id", "turn-1"}, {"status", "inProgress"}}}}).dump());
            deliver(variant.bytes);
            expectShown();
            reset();
        }
    }
    // Still answering: a turn after them all is shown to its end.
    deliver(agentEvent("turn/started", {{"threadId", "th-1"}, {"turn", {{"id", "turn-2"}, {"status", "inProgress"}}}}).dump());
    deliver(agentEvent("item/agentMessage/delta", {{"threadId", "th-1"}, {"turnId", "turn-2"}, {"itemId", "a9"}, {"delta", "Готово"}}).dump());
    deliver(agentEvent("turn/completed", {{"threadId", "th-1"}, {"turn", {{"id", "turn-2"}, {"status", "completed"}}}}).dump());
    ASSERT_FALSE(controller.projects.front().messages.empty());
    // The null default makes a message without text fail the comparison instead of throwing.
    EXPECT_EQ(controller.projects.front().messages.back().value("text", Json()), "Готово");
    EXPECT_FALSE(controller.busy);

    std::cout << cases << " agent messages\n";
}

TEST_F(AgentMessagesTest, EveryChangeOfAConnectionReplyEndsConnectedOrFailedInRussian)
{
    int cases = 0;
    std::set<QString> rows;
    for (const AgentReply &reply : test::connectionReplies())
        rows.insert(reply.method);
    for (const AgentReply &changed : test::connectionReplies()) {
        for (const test::ReplyVariant &variant : test::outsideReplyCases(changed.valid)) {
            SCOPED_TRACE(changed.method.toStdString() + " " + test::describe(variant));
            ++cases;
            // The replies are scripted anew for each case, because the previous one left a changed
            // reply behind. The changed reply is set last and replaces its valid counterpart, so a
            // case differs from a good connection in one reply.
            for (const AgentReply &reply : test::connectionReplies())
                agent.reply(reply.method, reply.valid);
            test::scriptReply(agent, changed.method, variant);
            // An exception leaving connectAgent() is recorded as a failure here, so the remaining
            // variants still run and the trace names the one that threw.
            try {
                connectAgent();
            } catch (const std::exception &escaped) {
                ADD_FAILURE() << "escaped: " << escaped.what();
            }
            // Calls queued during the connection run now, before the state is judged.
            QCoreApplication::sendPostedEvents();
            // A connection without a detail passes as it is. In any other outcome there must be a
            // detail and it must be in Russian: not connected and no detail fails with "no
            // detail".
            if (!controller.connected || controller.detail) {
                EXPECT_TRUE(controller.detail && test::inRussian(*controller.detail))
                    << (controller.detail ? controller.detail->toStdString() : "no detail");
            }
            expectShown();
            controller.disconnect();
            // Flushes what the disconnect queued, so that it cannot run in the middle of the next
            // case.
            QCoreApplication::sendPostedEvents();
        }
    }
    // Checks the table itself: a method the scripted agent lists but connectionReplies() lacks
    // would never have been varied above.
    for (const QString &method : agent.methods())
        EXPECT_TRUE(rows.contains(method)) << "the controller reads a reply of " << method.toStdString() << ", which has no row";
    std::cout << cases << " agent replies\n";
}

// The tables name every method the controller and usage accounting read or send: a method added
// to the code without a row fails here.
TEST(AgentMessageTable, EveryMethodTheApplicationReadsOrSendsHasARow)
{
    // Collects names into a set, so a method with several rows counts once.
    const auto methodsOf = [](const std::vector<AgentMessage> &rows) {
        std::set<std::string> methods;
        for (const AgentMessage &row : rows)
            methods.insert(row.method);
        return methods;
    };
    const std::set<std::string> controllerRows = methodsOf(test::controllerMessages());
    for (const std::string &method : test::methodsRead("app/host/kelvaro_controller_events.cpp"))
        EXPECT_TRUE(controllerRows.contains(method)) << "the controller reads " << method << ", which has no row";
    const std::set<std::string> usageRows = methodsOf(test::usageMessages());
    for (const std::string &method : test::methodsRead("app/usage/usage_accounting.cpp"))
        EXPECT_TRUE(usageRows.contains(method)) << "usage accounting reads " << method << ", which has no row";
    std::set<std::string> replyRows;
    // The tables are gone through by pointer, which avoids copying the vectors into the list.
    for (const auto *table : {&test::connectionReplies(), &test::actionReplies(), &test::usageReplies()}) {
        for (const AgentReply &reply : *table)
            replyRows.insert(reply.method.toStdString());
    }
    const std::set<std::string> sent = test::methodsSent();
    // Guards the loop below, which would pass without checking anything if the search for sent
    // methods came back empty.
    EXPECT_TRUE(sent.contains("turn/start"));
    for (const std::string &method : sent)
        EXPECT_TRUE(replyRows.contains(method)) << "the application sends " << method << ", whose reply has no row";
}

} // namespace
} // namespace brevanta
