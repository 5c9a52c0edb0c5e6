#include "app/host/kelvaro_controller.h"

#include "tests/app/host/agent_message_table.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/outside_reply_cases.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent_controller.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::agentEvent;
using test::AgentMessage;
using test::AgentReply;

const QString cancelledPhase = QStringLiteral("Вход отменён. Выберите аккаунт для продолжения");

Json turnEvent(const Json &threadId, const char *status = nullptr)
{
    Json turn{{"id", "turn-1"}};
    if (status)
        turn["status"] = status;
    return Json{{"threadId", threadId}, {"turn", std::move(turn)}};
}

// Each change of each reply the controller's actions read, handed to the action as a person starts
// it, and the controller still answering the next valid exchange.
class AgentActionRepliesTest : public test::ScriptedAgentControllerTest
{
protected:
    AgentActionRepliesTest()
    {
        controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Проект")});
        controller.selectedId = QStringLiteral("p1");
        fs::create_directories(profile.path() / "projects" / "p1");
        controller.keepTurnJournal(turnJournal);
        scriptValid();
        connectAgent();
    }

    // Every action's request answered as the pinned agent answers it. A turn runs to its end unless
    // `turnEnds` is false; a sign-in starts with a device code.
    void scriptValid(bool turnEnds = true)
    {
        for (const AgentReply &reply : test::actionReplies()) {
            if (reply.method != QLatin1String("account/login/start") || reply.valid.value("type", "") == "chatgptDeviceCode")
                agent.reply(reply.method, reply.valid);
        }
        agent.reply(QStringLiteral("account/read"), test::connectionReplies().front().valid);
        runsTurn(test::actionReplies()[1].valid.get_ref<const JsonObject &>(), turnEnds);
    }

    // turn/start answered with `result` (none: a reply never readable), after which the agent
    // starts turn-1 in the thread it was asked for, streams its answer and, when `ends`, completes it.
    void runsTurn(std::optional<JsonObject> result, bool ends = true)
    {
        agent.answer(QStringLiteral("turn/start"), [this, result, ends](const Json &params) -> JsonObject {
            const Json thread = params.value("threadId", Json());
            turnThread = thread;
            agent.notify(QStringLiteral("turn/started"), turnEvent(thread));
            // Each answer is an item of its own, as the agent's are.
            const std::string item = "a" + std::to_string(++m_items);
            agent.notify(QStringLiteral("item/agentMessage/delta"),
                         {{"threadId", thread}, {"turnId", "turn-1"}, {"itemId", item}, {"delta", "Готово"}});
            if (ends)
                agent.notify(QStringLiteral("turn/completed"), turnEvent(thread, "completed"));
            if (!result)
                throw TimeoutFailure(QStringLiteral("Codex не ответил на запрос turn/start за 45 с"));
            return *result;
        });
    }

    // A send whose turn may have started; afterwards the controller is idle or the turn is still told.
    void sendOnce()
    {
        try {
            test::runTask(controller.send(QStringLiteral("Привет")));
        } catch (const std::exception &escaped) {
            ADD_FAILURE() << "escaped: " << escaped.what();
        }
        QCoreApplication::sendPostedEvents();
    }

    // The action's failure text, or none when it succeeded.
    std::optional<QString> accountFailure(const char *action, bool localBrowser = false)
    {
        const QString failure = test::failureMessage(
            [&] { test::runTask(controller.accountAction(QString::fromUtf8(action), std::nullopt, localBrowser)); });
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(controller.accountActionRunning);
        if (failure.isEmpty())
            return std::nullopt;
        EXPECT_TRUE(test::inRussian(failure)) << failure.toStdString();
        return failure;
    }

    void expectDetailInRussian()
    {
        if (controller.detail) {
            EXPECT_TRUE(test::inRussian(*controller.detail)) << controller.detail->toStdString().substr(0, 300);
        }
        EXPECT_TRUE(test::inRussian(controller.phase)) << controller.phase.toStdString().substr(0, 300);
    }

    // Settles what a changed reply left, as a person would: a start of unknown outcome by
    // reconnecting, a sign-in left pending by cancelling it and confirming the account.
    void settle()
    {
        scriptValid();
        // Each case starts in an empty chat: the profile every save reads again stays small.
        controller.projects.front().messages.clear();
        if (controller.uncertain || !controller.connected) {
            controller.disconnect();
            connectAgent();
        }
        if (!controller.authenticated) {
            EXPECT_EQ(accountFailure("account_cancel"), std::nullopt);
            test::runTask(controller.account());
            EXPECT_EQ(test::failureMessage([&] {
                          test::runTask(controller.accountAction(QStringLiteral("account_confirm"), controller.accountIdentity()));
                      }).toStdString(),
                      "");
        }
    }

    // Still answering: after the changed reply is settled, a valid exchange with the agent reaches its end.
    void expectStillAnswering()
    {
        settle();
        ASSERT_TRUE(controller.readyForTurn()) << controller.phase.toStdString();
        controller.replySeenTurnId.reset();
        controller.detail.reset();
        const auto repliesBefore = controller.replyCount;
        sendOnce();
        EXPECT_FALSE(controller.busy);
        EXPECT_EQ(controller.state().lastTurnEnd, TurnEnd::Completed);
        EXPECT_EQ(controller.replyCount, repliesBefore + 1);
        EXPECT_EQ(controller.replyText.value_or(QString()).toStdString(), "Готово");
        EXPECT_FALSE(controller.nativeTurnPending());
        EXPECT_FALSE(controller.detail) << controller.detail->toStdString();
    }

    // Forgets the chat's thread, so that the next send starts one.
    void forgetThread()
    {
        controller.projects.front().threadId.reset();
        controller.projects.front().messages.clear();
        controller.loadedThreadId.reset();
    }

    // Runs `check` on every change of the action reply `row`, with every other request answered validly.
    template <typename Check>
    int eachChange(const AgentReply &row, Check check)
    {
        int cases = 0;
        for (const test::ReplyVariant &variant : test::outsideReplyCases(row.valid)) {
            SCOPED_TRACE(row.method.toStdString() + " " + test::describe(variant));
            ++cases;
            settle();
            check(variant);
            test::expectShown(controller);
            expectStillAnswering();
        }
        return cases;
    }

    // The thread the last turn/start asked for.
    std::optional<Json> turnThread;

private:
    int m_items = 0;
};

TEST_F(AgentActionRepliesTest, ThreadStartEndsWithATurnInTheThreadOrFailsInRussian)
{
    const AgentReply &row = test::actionReplies()[0];
    const int cases = eachChange(row, [&](const test::ReplyVariant &variant) {
        forgetThread();
        test::scriptReply(agent, row.method, variant);
        turnThread.reset();
        sendOnce();
        if (!turnThread) {
            // No thread: the send failed and says why, or its start is of unknown outcome.
            EXPECT_TRUE(controller.detail) << controller.phase.toStdString();
            EXPECT_TRUE(!controller.busy || controller.uncertain);
        } else {
            // The turn went to the thread the chat now holds, which is one the agent can name again.
            EXPECT_TRUE(turnThread->is_string() && !turnThread->get<std::string>().empty()) << turnThread->dump().substr(0, 100);
            EXPECT_EQ(Json(controller.projects.front().threadId.value_or(QString())), *turnThread);
        }
        expectDetailInRussian();
    });
    std::cout << cases << " thread/start replies\n";
}

TEST_F(AgentActionRepliesTest, TurnStartEndsWithTheTurnTheAgentRunsAndNoJournalLeftOpen)
{
    const AgentReply &row = test::actionReplies()[1];
    const int cases = eachChange(row, [&](const test::ReplyVariant &variant) {
        runsTurn(test::replyResult(variant));
        sendOnce();
        expectDetailInRussian();
        // The agent started and completed turn-1 whatever its reply said: nothing waits for it.
        EXPECT_FALSE(controller.busy);
        EXPECT_FALSE(controller.nativeTurnPending());
    });
    std::cout << cases << " turn/start replies\n";
}

TEST_F(AgentActionRepliesTest, TurnInterruptSaysItIsStoppingOrWhyItCannot)
{
    const AgentReply &row = test::actionReplies()[2];
    const int cases = eachChange(row, [&](const test::ReplyVariant &variant) {
        scriptValid(false);
        sendOnce();
        ASSERT_TRUE(controller.busy);
        test::scriptReply(agent, row.method, variant);
        try {
            test::runTask(controller.interrupt());
        } catch (const std::exception &escaped) {
            ADD_FAILURE() << "escaped: " << escaped.what();
        }
        EXPECT_TRUE(controller.detail || controller.phase == QStringLiteral("Останавливаем задачу…"));
        expectDetailInRussian();
        test::deliverAgentLine(agent, agentEvent("turn/completed", turnEvent("th-1", "interrupted")).dump());
        EXPECT_FALSE(controller.busy);
        EXPECT_EQ(controller.state().lastTurnEnd, TurnEnd::Interrupted);
    });
    std::cout << cases << " turn/interrupt replies\n";
}

TEST_F(AgentActionRepliesTest, ASignInStartShowsItsCodeOrAddressOrFailsInRussian)
{
    int cases = 0;
    for (const AgentReply *row : {&test::actionReplies()[3], &test::actionReplies()[4]}) {
        const bool browser = row->valid.value("type", "") == "chatgpt";
        cases += eachChange(*row, [&](const test::ReplyVariant &variant) {
            test::scriptReply(agent, row->method, variant);
            const std::optional<QString> failure = accountFailure("account_switch", browser);
            const Json shown = controller.publicAccountState();
            if (failure) {
                EXPECT_FALSE(shown.contains("user_code"));
                EXPECT_FALSE(controller.browserLoginUrl);
            } else if (browser) {
                EXPECT_TRUE(controller.browserLoginUrl);
                EXPECT_EQ(shown.value("login_method", Json()), "host_browser");
            } else {
                EXPECT_TRUE(shown.value("user_code", Json()).is_string()) << shown.dump();
                EXPECT_EQ(shown.value("login_pending", Json()), true);
            }
            expectDetailInRussian();
        });
    }
    std::cout << cases << " account/login/start replies\n";
}

TEST_F(AgentActionRepliesTest, ASignInCancelEndsCancelledOrFailsInRussian)
{
    const AgentReply &row = test::actionReplies()[5];
    const int cases = eachChange(row, [&](const test::ReplyVariant &variant) {
        ASSERT_EQ(accountFailure("account_switch"), std::nullopt);
        ASSERT_TRUE(controller.loginId);
        test::scriptReply(agent, row.method, variant);
        if (!accountFailure("account_cancel")) {
            EXPECT_EQ(controller.phase.toStdString(), cancelledPhase.toStdString());
        }
        // The pending sign-in is let go of either way: nothing later waits on it.
        EXPECT_FALSE(controller.loginId);
        expectDetailInRussian();
    });
    std::cout << cases << " account/login/cancel replies\n";
}

TEST_F(AgentActionRepliesTest, ASignOutGoesOnToTheSignInOrFailsInRussian)
{
    const AgentReply &row = test::actionReplies()[6];
    const int cases = eachChange(row, [&](const test::ReplyVariant &variant) {
        test::scriptReply(agent, row.method, variant);
        if (!accountFailure("account_switch")) {
            EXPECT_TRUE(controller.userCode);
        }
        EXPECT_FALSE(controller.authenticated);
        expectDetailInRussian();
    });
    std::cout << cases << " account/logout replies\n";
}

TEST_F(AgentActionRepliesTest, ASignInNotificationLeavesTheSignInPendingOrEndedInRussian)
{
    int cases = 0;
    for (const AgentMessage &message : test::signInMessages()) {
        for (const test::ReplyVariant &variant : test::outsideReplyCases(message.valid)) {
            SCOPED_TRACE(message.method + " " + test::describe(variant));
            ++cases;
            settle();
            ASSERT_EQ(accountFailure("account_switch"), std::nullopt);
            test::deliverAgentLine(agent, variant.bytes);
            expectDetailInRussian();
            test::expectShown(controller);
            // The pinned agent's own word that the sign-in ended is still heard.
            test::deliverAgentLine(agent, test::signInMessages().front().valid.dump());
            EXPECT_FALSE(controller.loginId);
            EXPECT_FALSE(controller.userCode);
            EXPECT_TRUE(controller.phase == QStringLiteral("Проверьте аккаунт и подтвердите выбор")
                        || controller.phase == QStringLiteral("Вход не завершён. Повторите вход через браузер"))
                << controller.phase.toStdString();
            expectStillAnswering();
        }
    }
    std::cout << cases << " sign-in notifications\n";
}

} // namespace
} // namespace brevanta
