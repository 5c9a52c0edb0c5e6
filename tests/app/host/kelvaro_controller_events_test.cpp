/*
 * Hands the controller agent messages built in the test and checks what they do to the
 * conversation, the running turn, the work items, the approval requests, the sign-in and the turn
 * journal. The fixture selects one project bound to thread th-1, and the builders below address
 * that thread, so their messages reach it. deliver() emits a message and flushes posted events,
 * after which the fields and the count of change notifications can be compared at once. The
 * journal takes part only in tests that wire it, and they do so before the first turn.
 */
#include "app/host/kelvaro_controller.h"

#include "app/control/visible_messages.h"
#include "app/host/native_turn_guard.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent_controller.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

using test::qpath;

// A message without an id, which the agent expects no answer to. Requests, which carry an id, are
// written out in the tests.
Json event(const char *method, Json params)
{
    return Json{{"method", method}, {"params", std::move(params)}};
}

Json turnStarted(const char *turn)
{
    return event("turn/started", {{"threadId", "th-1"}, {"turn", {{"id", turn}, {"status", "inProgress"}}}});
}

// The extra fields are merged over the turn's own, as with the error of a failed turn, and would
// replace an id or status of the same name.
Json turnCompleted(const char *turn, const char *status, Json extra = Json::object())
{
    Json body{{"id", turn}, {"status", status}};
    body.update(extra);
    return event("turn/completed", {{"threadId", "th-1"}, {"turn", std::move(body)}});
}

// Names turn-1 whatever turn is running. The test of the last answer sends it during turn-2, and
// its text still becomes that turn's reply.
Json delta(const char *item, const char *text)
{
    return event("item/agentMessage/delta", {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"itemId", item}, {"delta", text}});
}

Json item(const char *method, Json body)
{
    return event(method, {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"item", std::move(body)}});
}

// The controller's handling of the agent's events, fed straight into the agent's events feed.
class ControllerEventsTest : public test::ScriptedAgentControllerTest
{
protected:
    ControllerEventsTest()
    {
        // The thread id ties the project to the events. Being selected as well, it is the project
        // whose conversation the tests watch.
        KelvaroProject selected{QStringLiteral("p1"), QStringLiteral("Проект")};
        selected.threadId = QStringLiteral("th-1");
        controller.projects.push_back(selected);
        controller.selectedId = QStringLiteral("p1");
        QObject::connect(&controller, &KelvaroController::changed, [this] { ++notifications; });
    }

    void deliver(const Json &message)
    {
        emit agent.event(message);
        // Runs what the handlers posted, so the notifications can be counted right after each
        // message.
        QCoreApplication::sendPostedEvents();
    }

    // A live reference into the project, so assigning to it sets up an earlier conversation.
    JsonArray &messages() { return controller.projects.front().messages; }

    void wireJournal() { controller.keepTurnJournal(turnJournal); }

    int notifications = 0;
};

TEST_F(ControllerEventsTest, DeltasGrowOneAssistantMessageAndTheCompletedItemHasTheLastWord)
{
    deliver(turnStarted("turn-1"));
    EXPECT_TRUE(controller.busy);
    EXPECT_EQ(controller.turnId, QStringLiteral("turn-1"));
    // Both deltas carry the id a1, so "При" and "вет" join in one message instead of making two.
    deliver(delta("a1", "При"));
    deliver(delta("a1", "вет"));
    ASSERT_EQ(messages().size(), 1u);
    const QString identity = visibleMessageId("turn-1", "agentMessage", "a1");
    EXPECT_EQ(messages()[0], Json({{"role", "assistant"},
                                   {"itemId", "a1"},
                                   {"native_turn_id", "turn-1"},
                                   {"archive_item_id", identity},
                                   {"text", "Привет"},
                                   {"streaming", true}}));

    // The completed text replaces the streamed one and is not appended to it. It also ends the
    // streaming and brings the phase.
    deliver(item("item/completed", {{"type", "agentMessage"}, {"id", "a1"}, {"text", "Привет!"}, {"phase", "final_answer"}}));
    EXPECT_EQ(messages()[0], Json({{"role", "assistant"},
                                   {"itemId", "a1"},
                                   {"native_turn_id", "turn-1"},
                                   {"archive_item_id", identity},
                                   {"text", "Привет!"},
                                   {"streaming", false},
                                   {"phase", "final_answer"}}));
    // One for each of the four messages delivered: the start, two deltas and the completion.
    EXPECT_EQ(notifications, 4);
}

TEST_F(ControllerEventsTest, AnItemWithoutAnIdChangesNothingAndADeltaForAnotherThreadIsDropped)
{
    // An empty id, a missing id and a foreign thread are each dropped before any notification.
    deliver(delta("", "x"));
    deliver(event("item/agentMessage/delta", {{"threadId", "th-1"}, {"delta", "x"}}));
    deliver(event("item/agentMessage/delta", {{"threadId", "th-other"}, {"itemId", "a1"}, {"delta", "x"}}));
    EXPECT_EQ(notifications, 0);
    deliver(item("item/started", {{"type", "agentMessage"}, {"id", ""}}));
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(notifications, 1) << "other items still notify";
}

TEST_F(ControllerEventsTest, TheUsersItemIsTiedToTheRecordSendAppendedNotToAnOlderOne)
{
    // The older record already has a turn id and the newer has none, which is how the two are told
    // apart.
    messages() = {Json{{"role", "user"}, {"text", "старое"}, {"native_turn_id", "turn-0"}}, Json{{"role", "user"}, {"text", "новое"}}};
    deliver(turnStarted("turn-1"));
    deliver(item("item/started", {{"type", "userMessage"}, {"id", "u1"}, {"content", Json::array()}}));
    EXPECT_EQ(messages()[1], Json({{"role", "user"},
                                   {"text", "новое"},
                                   {"itemId", "u1"},
                                   {"native_turn_id", "turn-1"},
                                   {"archive_item_id", visibleMessageId("turn-1", "userMessage", "u1")}}));
    const JsonArray before = messages();
    // Both records are tied to a turn by now, so another user item finds none to claim and must
    // not add one.
    deliver(item("item/started", {{"type", "userMessage"}, {"id", "u2"}}));
    EXPECT_EQ(messages(), before);
}

TEST_F(ControllerEventsTest, TheLast100WorkItemsAreKeptAndAnUpdateReplacesItsEntryInPlace)
{
    // Sends 101 items, c0 to c100. The list holds 100, so c0 falls out.
    for (int index = 0; index <= 100; ++index) {
        deliver(item("item/started", {{"type", "commandExecution"}, {"id", "c" + std::to_string(index)}, {"status", "inProgress"}}));
    }
    ASSERT_EQ(controller.workItems.size(), 100u);
    EXPECT_EQ(controller.workItems.front().at("id"), "c1");
    EXPECT_EQ(controller.workItems.back().at("id"), "c100");
    EXPECT_EQ(controller.phase, QStringLiteral("Codex выполняет действия"));

    const Json finished{{"type", "commandExecution"}, {"id", "c50"}, {"status", "completed"}, {"exitCode", 0}};
    deliver(item("item/completed", finished));
    ASSERT_EQ(controller.workItems.size(), 100u);
    // With c1 at index 0, c50 stands at index 49. The whole entry is replaced, not merged.
    EXPECT_EQ(controller.workItems[49], finished);

    // An item that names no thread is still taken.
    deliver(event("item/started", {{"item", {{"type", "fileChange"}, {"id", "f1"}}}}));
    EXPECT_EQ(controller.workItems.back().at("id"), "f1");
    EXPECT_EQ(controller.phase, QStringLiteral("Codex меняет файлы"));
}

TEST_F(ControllerEventsTest, ACompletedTurnGivesItsLastAnswerOnce)
{
    messages() = {Json{{"role", "assistant"}, {"text", "прошлый ответ"}}};
    deliver(turnStarted("turn-1"));
    // The start is the number of messages already there, so the answer at index 0 lies before this
    // turn and cannot become its reply.
    EXPECT_EQ(controller.turnMessageStart, 1u);
    deliver(turnCompleted("turn-1", "completed"));
    EXPECT_EQ(controller.replyCount, 0) << "no answer came since the turn started";
    // The turn is marked as seen even though it gave no reply.
    EXPECT_EQ(controller.replySeenTurnId, QStringLiteral("turn-1"));

    deliver(turnStarted("turn-2"));
    deliver(delta("a2", "Готово"));
    // A blank message after the real answer is passed over, so the reply is the last one with
    // text.
    deliver(delta("a3", "  "));
    deliver(turnCompleted("turn-2", "completed"));
    EXPECT_FALSE(controller.busy);
    EXPECT_EQ(controller.phase, QStringLiteral("Codex закончил. Посмотрите результат"));
    EXPECT_EQ(controller.replyText, QStringLiteral("Готово"));
    EXPECT_EQ(controller.replyTurnId, QStringLiteral("turn-2"));
    EXPECT_EQ(controller.replyProjectId, QStringLiteral("p1"));
    EXPECT_EQ(controller.replyCount, 1);
    EXPECT_EQ(messages()[1].at("streaming"), false);
    // The agent may repeat a completion. The turn was already seen, so the reply is not counted
    // again.
    deliver(turnCompleted("turn-2", "completed"));
    EXPECT_EQ(controller.replyCount, 1);
}

TEST_F(ControllerEventsTest, TheEndOfATurnNamesHowItEnded)
{
    // Set beforehand to show that an interruption leaves the detail alone, while a failure
    // overwrites it.
    controller.detail = QStringLiteral("прежнее");
    deliver(turnStarted("turn-1"));
    // A request can no longer be answered once its turn is over, so the end of the turn must clear
    // it.
    controller.pendingRequests.push_back(Json{{"id", 0}, {"method", "item/fileChange/requestApproval"}});
    deliver(turnCompleted("turn-1", "interrupted"));
    EXPECT_EQ(controller.phase, QStringLiteral("Задача остановлена. Файлы могли измениться"));
    EXPECT_EQ(controller.detail, QStringLiteral("прежнее"));
    EXPECT_TRUE(controller.pendingRequests.empty());
    EXPECT_EQ(controller.turnId, QStringLiteral("turn-1")) << "kept after the end";
    EXPECT_EQ(controller.state().lastTurnEnd, TurnEnd::Interrupted);

    deliver(turnStarted("turn-2"));
    EXPECT_FALSE(controller.state().lastTurnEnd) << "a running turn has no end yet";
    // A failure without an error body falls back to a general text. The next one brings its own
    // message, which is shown instead.
    deliver(turnCompleted("turn-2", "failed"));
    EXPECT_EQ(controller.state().lastTurnEnd, TurnEnd::Failed);
    EXPECT_EQ(controller.phase, QStringLiteral("Codex не смог завершить задачу"));
    EXPECT_EQ(controller.detail, QStringLiteral("Ошибка выполнения"));
    deliver(turnStarted("turn-3"));
    deliver(turnCompleted("turn-3", "failed", {{"error", {{"message", "Лимит исчерпан"}}}}));
    EXPECT_EQ(controller.detail, QStringLiteral("Лимит исчерпан"));
}

TEST_F(ControllerEventsTest, AStrayCompletionNeverEndsTheRunningTurnNorItsJournal)
{
    wireJournal();
    deliver(turnStarted("turn-1"));
    const Json started{{"schema", 1}, {"pending", true}, {"thread_id", "th-1"}, {"turn_id", "turn-1"}};
    EXPECT_EQ(turnJournal.record().value_or(Json()), started) << "a turn the agent reports is journaled";
    const int before = notifications;
    // Three completions that must not count: one for another turn, one without a thread id and one
    // with a status that is not a known end. None of them even notifies.
    deliver(turnCompleted("turn-0", "completed"));
    deliver(event("turn/completed", {{"turn", {{"id", "turn-1"}, {"status", "completed"}}}}));
    deliver(turnCompleted("turn-1", "cancelled"));
    EXPECT_TRUE(controller.busy);
    EXPECT_EQ(notifications, before);
    EXPECT_EQ(turnJournal.record().value_or(Json()), started);
    // The matching completion then ends the turn and clears the journal, so the strays have not
    // blocked it.
    deliver(turnCompleted("turn-1", "completed"));
    EXPECT_FALSE(controller.busy);
    EXPECT_FALSE(turnJournal.pending());
}

TEST_F(ControllerEventsTest, RequestsWaitForTheUserUnlessTheyCannotBeAnswered)
{
    // The agent has to be running for answers to reach it. The end of this test closes it to show
    // the other case.
    test::runTask(agent.start(QString(), QString()));
    // The id 0 is a valid one and must not be taken for a missing id.
    const Json approval{{"id", 0}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"threadId", "th-1"}, {"itemId", "c1"}}}};
    Json foreign = approval;
    // A request for a thread that is not the project's is dropped, while one that names no thread
    // is kept for the user.
    foreign["params"]["threadId"] = "th-other";
    deliver(foreign);
    EXPECT_TRUE(controller.pendingRequests.empty());
    Json unthreaded = approval;
    unthreaded["params"].erase("threadId");
    deliver(unthreaded);
    deliver(approval);
    EXPECT_EQ(controller.pendingRequests, JsonArray({unthreaded, approval}));
    EXPECT_EQ(controller.phase, QStringLiteral("Codex ждёт вашего ответа"));

    // Answered at once with an empty set of permissions, so nothing is granted and the agent does
    // not wait. The user sees only the detail.
    deliver(Json{{"id", 1}, {"method", "item/permissions/requestApproval"}, {"params", Json::object()}});
    EXPECT_EQ(controller.detail, QStringLiteral("Codex запросил дополнительные права. В этой версии они не выдаются автоматически."));
    // A method the controller does not know is refused, not left open, and the refusal names the
    // method.
    deliver(Json{{"id", 2}, {"method", "item/tool/call"}, {"params", Json::object()}});
    EXPECT_EQ(controller.detail,
              QStringLiteral("Codex запросил действие, которое эта версия ещё не поддерживает: item/tool/call. Запрос отклонён."));
    EXPECT_EQ(controller.pendingRequests.size(), 2u);
    EXPECT_EQ(agent.answers(), (std::vector<Json>{{{"id", 1}, {"result", {{"permissions", Json::object()}, {"scope", "turn"}}}},
                                                  {{"id", 2}, {"refused", true}}}));

    // Both waiting requests have the id 0, yet only the answered one leaves the list, so the match
    // must look at more than the id.
    controller.answer(approval, {{"decision", "accept"}});
    EXPECT_EQ(agent.answers().back(), Json({{"id", 0}, {"result", {{"decision", "accept"}}}}));
    EXPECT_EQ(controller.pendingRequests, JsonArray({unthreaded}));
    EXPECT_EQ(controller.phase, QStringLiteral("Ответ отправлен Codex"));

    // With no agent to hear it, an answer fails and the request stays; its own requests go unanswered.
    agent.close();
    EXPECT_EQ(test::failureMessage([&] { controller.answer(unthreaded, {{"decision", "accept"}}); }), QStringLiteral("Codex не подключён"));
    EXPECT_EQ(controller.pendingRequests, JsonArray({unthreaded}));
    deliver(Json{{"id", 3}, {"method", "item/tool/call"}, {"params", Json::object()}});
    // Still the three answers to ids 1, 2 and 0. The tool call that came after the close got none.
    EXPECT_EQ(agent.answers().size(), 3u);
}

TEST_F(ControllerEventsTest, ALostAgentLeavesARunningTurnUncertainAndAnIdleOneSettled)
{
    wireJournal();
    // Set by hand, as these tests never connect, so that the event counts as the loss of a live
    // agent.
    controller.connected = true;
    deliver(turnStarted("turn-1"));
    deliver(delta("a1", "Нача"));
    controller.pendingRequests.push_back(Json{{"id", 0}, {"method", "item/fileChange/requestApproval"}});
    deliver(event("bridge/disconnected", {{"code", 1}}));
    // The turn may have gone on changing files, so its outcome is unknown: it is no longer busy,
    // but its id is kept.
    EXPECT_TRUE(controller.uncertain);
    EXPECT_FALSE(controller.busy);
    EXPECT_EQ(controller.turnId, QStringLiteral("turn-1"));
    EXPECT_EQ(messages()[0].at("streaming"), false);
    EXPECT_TRUE(controller.pendingRequests.empty());
    EXPECT_EQ(controller.phase, QStringLiteral("Связь прервалась. Восстанавливаем подключение"));

    // The loss cleared the connection, so each further case has to set it again.
    controller.connected = true;
    controller.uncertain = false;
    // Clears the record that the lost turn left in the journal. Otherwise the idle case below
    // would be uncertain too.
    turnJournal.complete(QStringLiteral("th-1"), QStringLiteral("turn-1"));
    deliver(event("bridge/disconnected", {{"code", 0}}));
    EXPECT_FALSE(controller.uncertain) << "idle, with the journal clear";
    controller.connected = true;
    // Journals a turn that has no id yet. The controller is idle and the exit code is 0 as before,
    // so only the journal makes the difference.
    turnJournal.begin(QStringLiteral("th-1"));
    deliver(event("bridge/disconnected", {{"code", 0}}));
    EXPECT_TRUE(controller.uncertain) << "a journaled turn is still unknown";
}

TEST_F(ControllerEventsTest, ASignInEndShowsItsOutcomeAndAFailedReReadShowsInTheDetail)
{
    // The end of a sign-in makes the controller read the account again, which needs a running
    // agent.
    test::runTask(agent.start(QString(), QString()));
    controller.loginId = QStringLiteral("L1");
    controller.confirmationRequired = true;
    controller.phase = QStringLiteral("Войдите в браузере");
    // The id L2 does not match the awaited L1, so this failure must not end the user's sign-in.
    deliver(event("account/login/completed", {{"loginId", "L2"}, {"success", false}}));
    EXPECT_EQ(controller.loginId, QStringLiteral("L1")) << "another sign-in's end";
    EXPECT_EQ(controller.phase, QStringLiteral("Войдите в браузере"));

    agent.refuse(QStringLiteral("account/read"), QStringLiteral("Аккаунт не прочитан"));
    deliver(event("account/login/completed", {{"loginId", "L1"}, {"success", false}}));
    EXPECT_EQ(controller.loginId, std::nullopt);
    EXPECT_EQ(controller.phase, QStringLiteral("Вход не завершён. Повторите вход через браузер"));
    // The account is read after the event was handled, so its failure is polled for. The phase
    // shows the sign-in's outcome and the detail the failed read.
    ASSERT_TRUE(test::waitUntil([&] { return controller.detail.has_value(); }));
    EXPECT_EQ(controller.detail, QStringLiteral("Аккаунт не прочитан"));

    // Cleared so that the same text can come only from a new read.
    controller.detail.reset();
    deliver(event("account/updated", Json::object()));
    ASSERT_TRUE(test::waitUntil([&] { return controller.detail.has_value(); }));
    EXPECT_EQ(controller.detail, QStringLiteral("Аккаунт не прочитан"));
}

TEST_F(ControllerEventsTest, AJournalThatCannotBeWrittenShowsInTheDetailAndTheTurnStillMoves)
{
    namespace fs = std::filesystem;
    wireJournal();
    const fs::path journal = profile.path() / "node-turn.json";
    test::writeText(profile.path() / "elsewhere.json", "keep");
    // The old entry is removed first, because creating a link over an existing one throws. The
    // journal refuses to write to a link, which gives the tests a failing write.
    const auto linkJournal = [&] {
        fs::remove(journal);
        fs::create_symlink(profile.path() / "elsewhere.json", journal);
    };
    linkJournal();
    deliver(turnStarted("turn-1"));
    // The turn is taken over although its record could not be written: a journal failure is shown
    // but does not stop the work.
    EXPECT_TRUE(controller.busy);
    EXPECT_EQ(controller.turnId, QStringLiteral("turn-1"));
    EXPECT_EQ(controller.detail, QStringLiteral("Небезопасный журнал узла"));
    // Ends turn-1, so that turn-2 starts from an idle controller.
    deliver(turnCompleted("turn-1", "completed"));

    // A turn journaled as it started, whose end cannot be written.
    fs::remove(journal);
    controller.detail.reset();
    deliver(turnStarted("turn-2"));
    ASSERT_TRUE(turnJournal.pending());
    EXPECT_EQ(controller.detail, std::nullopt);
    // The link takes the record's place in the middle of the turn, so the start was written and
    // only the completion fails.
    linkJournal();
    deliver(turnCompleted("turn-2", "completed"));
    EXPECT_FALSE(controller.busy);
    EXPECT_EQ(controller.detail, QStringLiteral("Небезопасный журнал узла"));
    EXPECT_TRUE(turnJournal.pending()) << "the record that could not be completed stays";
    // Neither turn may write through the link to the file behind it.
    EXPECT_EQ(test::readText(profile.path() / "elsewhere.json"), "keep");
}

TEST_F(ControllerEventsTest, ARenamedThreadRetitlesTheProjectUnlessTheNameCleansToNothing)
{
    // Spaces and a line break clean to nothing, so the title stays and there is no notification.
    deliver(event("thread/name/updated", {{"threadId", "th-1"}, {"threadName", "  \n "}}));
    EXPECT_EQ(notifications, 0);
    // A null threadName gives way to name. The outer spaces are trimmed and the inner run shrinks
    // to one, giving "Мой сайт".
    deliver(event("thread/name/updated", {{"threadId", "th-1"}, {"threadName", nullptr}, {"name", "  Мой   сайт "}}));
    EXPECT_EQ(controller.projects.front().title, QStringLiteral("Мой сайт"));
    EXPECT_EQ(notifications, 1);
}

TEST_F(ControllerEventsTest, AnErrorShowsItsMessage)
{
    // The text is looked for in error.message, then in message, and an event with neither gets a
    // general one.
    deliver(event("error", {{"error", {{"message", "Сбой модели"}}}, {"willRetry", false}}));
    EXPECT_EQ(controller.detail, QStringLiteral("Сбой модели"));
    deliver(event("error", {{"message", "Простой текст"}}));
    EXPECT_EQ(controller.detail, QStringLiteral("Простой текст"));
    deliver(event("error", Json::object()));
    EXPECT_EQ(controller.detail, QStringLiteral("Ошибка Codex"));
    EXPECT_FALSE(controller.busy);
}

} // namespace
} // namespace brevanta
