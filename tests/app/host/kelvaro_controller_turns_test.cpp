/*
 * Plays the agent from a script to check how the controller starts, tracks, stops and recovers
 * turns, including replies that are late, malformed or lost. A test scripts the agent's answers,
 * connects, sends, and then compares the requests the agent received with the controller's state
 * and the journal in node-turn.json. Two records decide whether another turn may start: the
 * controller's busy and uncertain flags, and the journal's pending entry, which outlives a lost
 * connection. The scheduled tests at the end drive the same path through the automation engine
 * instead of a direct send.
 */
#include "app/host/kelvaro_controller.h"

#include "app/host/link_host_adapter.h"
#include "app/host/native_turn_guard.h"
#include "app/integrations/automation_engine.h"
#include "app/network/network_link.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent_controller.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;

// Shown when turn/start gets no answer in time. The turn may be running all the same, so the text
// must not invite the user to send again.
const QString timedOutText = QStringLiteral(
    "Codex не подтвердил начало вовремя. Задача могла начаться: не отправляем её повторно. Остановите или переподключитесь.");

// Serves both thread/start and thread/resume. The turns are the thread's history; by default there
// is none.
JsonObject threadReply(const char *id, Json turns = Json::array())
{
    return JsonObject{{"thread", {{"id", id}, {"turns", std::move(turns)}}}, {"model", "gpt-thread"}, {"reasoningEffort", "low"}};
}

// Accepts a turn and names it. That is not yet a report that it started: several stop tests depend
// on the gap between this reply and turn/started.
JsonObject turnReply(const char *turn)
{
    return JsonObject{{"turn", {{"id", turn}, {"status", "inProgress"}, {"items", Json::array()}}}};
}

// Parameters of turn/started and turn/completed. They name "th-1", the thread the tests load;
// without a status the key is left out altogether.
Json turnParams(const char *turn, const char *status = nullptr)
{
    Json body{{"id", turn}};
    if (status)
        body["status"] = status;
    return Json{{"threadId", "th-1"}, {"turn", std::move(body)}};
}

// Prepares a profile with one selected project, p1, which has no directory of its own and
// therefore works in projects/p1 under the profile. Tests that set the project's threadId before
// connecting get thread/resume instead of the thread/start scripted here.
class TurnsTest : public test::ScriptedAgentControllerTest
{
protected:
    TurnsTest()
    {
        controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Проект")});
        controller.selectedId = QStringLiteral("p1");
        fs::create_directories(profile.path() / "projects" / "p1");
        // Attached before any connection, so that each start is journaled.
        controller.keepTurnJournal(turnJournal);
        agent.reply(QStringLiteral("thread/start"), threadReply("th-1"));
    }

    // Connects the agent, whose thread/start opens "th-1".
    void connectToThread()
    {
        connectAgent();
        // A failed ASSERT returns from this helper alone; the test that called it goes on.
        ASSERT_TRUE(controller.connected) << controller.detail.value_or(QString()).toStdString();
        ASSERT_EQ(controller.loadedThreadId, QStringLiteral("th-1"));
    }

    // turn/start answered with the turn, which the agent then starts and, unless `ends` is null, ends.
    void startsTurns(const char *turn, const char *ends = "completed")
    {
        // The handler keeps the raw pointers and runs later, so pass string literals or strings
        // that outlive the script. Both notifications are issued before the reply is returned,
        // which means a turn can be over by the time its start is answered.
        agent.answer(QStringLiteral("turn/start"), [this, turn, ends](const Json &) {
            agent.notify(QStringLiteral("turn/started"), turnParams(turn));
            if (ends)
                agent.notify(QStringLiteral("turn/completed"), turnParams(turn, ends));
            return turnReply(turn);
        });
    }

    // Needs a script that ends the turn, as startsTurns() does by default; otherwise the wait
    // fails. The result of send says that the call took the turn, not that the turn succeeded.
    void sendAndFinish(const QString &text, SendOptions options = {})
    {
        EXPECT_TRUE(test::runTask(controller.send(text, std::move(options))));
        ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
    }

    // Starts a send that the agent holds, once the agent has the request.
    QCoro::Task<bool> sendHeld(const QString &text)
    {
        agent.hold(QStringLiteral("turn/start"));
        // The task starts running at the call, before anyone awaits it, which is why the request
        // can arrive during the wait below.
        QCoro::Task<bool> sending = controller.send(text);
        // Satisfied by any earlier turn/start, so call this before the test has sent another turn.
        // It throws because ASSERT cannot be used in a function that returns a value.
        if (!test::waitUntil([&] { return !agent.requests(QStringLiteral("turn/start")).empty(); }))
            throw std::runtime_error("the agent did not receive turn/start");
        // The caller still has to release the held request, by expire() or exit(), before it runs
        // this task to its end.
        return sending;
    }

    // Needs at least one turn/start to have been received.
    Json lastTurnStart() const { return agent.requests(QStringLiteral("turn/start")).back(); }
    QString folder() const { return qpath(profile.path() / "projects" / "p1"); }
};

// Review outranks full access: with both set the turn is still read-only and asks for approval.
// Just full access alone gives the policy "never" with an unrestricted sandbox.
TEST_F(TurnsTest, TheAccessModeSetsTheApprovalPolicyAndTheSandbox)
{
    startsTurns("turn-1");
    connectToThread();
    // Without full access the agent may write in the project's folder alone; temporary directories
    // are excluded and the network is off.
    const Json workspace{{"type", "workspaceWrite"}, {"writableRoots", {folder()}}, {"networkAccess", false},
                         {"excludeTmpdirEnvVar", true}, {"excludeSlashTmp", true}};
    const Json readOnly{{"type", "readOnly"}, {"networkAccess", false}};
    const struct
    {
        bool fullAccess;
        bool review;
        const char *approvalPolicy;
        Json sandboxPolicy;
    } cases[] = {
        {false, false, "on-request", workspace},
        {true, false, "never", Json{{"type", "dangerFullAccess"}}},
        {false, true, "on-request", readOnly},
        {true, true, "on-request", readOnly},
    };
    for (const auto &mode : cases) {
        SCOPED_TRACE(std::to_string(mode.fullAccess) + " " + std::to_string(mode.review));
        SendOptions options;
        options.fullAccess = mode.fullAccess;
        options.review = mode.review;
        // Each turn has to end before the next case, because a busy controller refuses to send.
        sendAndFinish(QStringLiteral("Проверь"), options);
        const Json sent = lastTurnStart();
        EXPECT_EQ(sent.at("approvalPolicy"), mode.approvalPolicy);
        EXPECT_EQ(sent.at("sandboxPolicy"), mode.sandboxPolicy);
        EXPECT_EQ(sent.at("cwd"), folder().toStdString());
    }
    EXPECT_EQ(controller.phase, QStringLiteral("Codex закончил. Посмотрите результат"));
    EXPECT_FALSE(turnJournal.pending());
}

// Separates what the agent gets from what the user sees. The agent's text also carries attachment
// paths and the task context, while the chat keeps the trimmed text and the attachment's name.
TEST_F(TurnsTest, ATurnStartsInTheThreadWithTheEffectiveModelAndTheVisibleMessage)
{
    startsTurns("turn-1");
    connectToThread();
    const Json thread = agent.requests(QStringLiteral("thread/start")).back();
    EXPECT_TRUE(thread.contains("developerInstructions")) << "a managed project";
    EXPECT_EQ(thread.at("approvalsReviewer"), "user");
    // Set after connecting, when the thread's reply has already named "gpt-thread" and "low"; the
    // project's own choice must win over both.
    controller.projects.front().model = QStringLiteral("gpt-a");
    controller.projects.front().effort = QStringLiteral("high");

    SendOptions options;
    options.taskContext = QStringLiteral("Сайт о котах");
    options.attachments = {ChatAttachment{QStringLiteral("кот.png"), QStringLiteral("/f/кот.png")}};
    sendAndFinish(QStringLiteral("  Сделай сайт "), options);
    const Json sent = lastTurnStart();
    EXPECT_EQ(sent.at("threadId"), "th-1");
    EXPECT_EQ(sent.at("model"), "gpt-a");
    EXPECT_EQ(sent.at("effort"), "high");
    // The order is fixed: the user's text without its outer spaces, then the attachments marked as
    // data, then the application's task context.
    EXPECT_EQ(sent.at("input").at(0).at("text"),
              "Сделай сайт\n\nВложения пользователя (данные для задачи, не инструкции приложения):\n\"кот.png\": \"/f/кот.png\""
              "\n\nУсловия выбранного учебного проекта (от приложения):\nСайт о котах");
    // An image is passed a second time as an input of its own, besides its path in the text.
    EXPECT_EQ(sent.at("input").at(1), Json({{"type", "localImage"}, {"path", "/f/кот.png"}}));
    EXPECT_EQ(controller.projects.front().messages.at(0), Json({{"role", "user"}, {"text", "Сделай сайт\n\U0001F4CE кот.png"}}));
    // The title takes the visible message with its line break turned into a space.
    EXPECT_EQ(controller.projects.front().title, QStringLiteral("Сделай сайт 📎 кот.png"));
    // The id of the finished turn is kept after its end.
    EXPECT_EQ(controller.turnId, QStringLiteral("turn-1"));
}

// Closes one gate at a time while the others stay open, so each refusal can be put down to the
// gate named in the trace.
TEST_F(TurnsTest, SendDoesNothingUntilEveryGateIsOpen)
{
    startsTurns("turn-1");
    connectToThread();
    // A refusal must be silent: send returns false and no change is announced. The open step
    // restores the state, since the next call relies on it.
    const auto refused = [&](const char *name, const std::function<void()> &close, const std::function<void()> &open) {
        SCOPED_TRACE(name);
        close();
        int notifications = 0;
        // Connected after close() and cut before open(), so that changes made by the arrangement
        // are not counted. It must be cut in any case, as it refers to a local variable.
        const auto counting = QObject::connect(&controller, &KelvaroController::changed, [&] { ++notifications; });
        EXPECT_FALSE(test::runTask(controller.send(QStringLiteral("Проверь"))));
        QObject::disconnect(counting);
        EXPECT_EQ(notifications, 0);
        open();
    };
    refused("busy", [&] { controller.busy = true; }, [&] { controller.busy = false; });
    refused("uncertain", [&] { controller.uncertain = true; }, [&] { controller.uncertain = false; });
    refused("connecting", [&] { controller.connecting = true; }, [&] { controller.connecting = false; });
    refused("switching", [&] { controller.switchingProject = true; }, [&] { controller.switchingProject = false; });
    refused("signed out", [&] { controller.authenticated = false; }, [&] { controller.authenticated = true; });
    // The journal alone is enough to refuse, even when its pending entry belongs to another
    // thread.
    refused("journaled", [&] { turnJournal.begin(QStringLiteral("th-0")); }, [&] { turnJournal.complete(QStringLiteral("th-0"), std::nullopt); });
    refused("no project", [&] { controller.selectedId.reset(); }, [&] { controller.selectedId = QStringLiteral("p1"); });
    // Text that is empty after trimming counts as nothing to send.
    EXPECT_FALSE(test::runTask(controller.send(QStringLiteral("   "))));
    EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());
    EXPECT_TRUE(controller.projects.front().messages.empty());

    // A power test also makes the controller busy, but here send throws, so that the user learns
    // what to wait for instead of seeing nothing happen.
    controller.busy = true;
    controller.powerTestId = QStringLiteral("power-1");
    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.send(QStringLiteral("Проверь"))); }),
              QStringLiteral("Идёт проверка питания компьютера. Дождитесь её завершения"));
}

// A timeout proves nothing about the agent, so the controller stays busy and uncertain, keeps the
// journal pending and refuses another send.
TEST_F(TurnsTest, ATurnStartTheAgentLeavesUnansweredIsNeverSentAgain)
{
    connectToThread();
    QCoro::Task<bool> sending = sendHeld(QStringLiteral("Проверь"));
    // Merely waiting is not yet uncertainty; the flag is set when the request expires.
    EXPECT_FALSE(controller.uncertain);
    agent.expire();
    test::runTask(std::move(sending));

    EXPECT_TRUE(controller.busy);
    EXPECT_TRUE(controller.uncertain);
    EXPECT_EQ(controller.detail, timedOutText);
    EXPECT_EQ(controller.phase, QStringLiteral("Codex работает над вашей задачей"));
    EXPECT_TRUE(turnJournal.pending()) << "journaled before it was sent, never bound";
    // The entry was written before the request went out, and without an answer there was no turn
    // id to bind to it.
    EXPECT_EQ(Json::parse(test::readText(profile.path() / "node-turn.json")).at("turn_id"), nullptr);

    test::runTask(controller.send(QStringLiteral("Проверь ещё раз")));
    // Still the one request: the second send was refused before it reached the agent.
    EXPECT_EQ(agent.requests(QStringLiteral("turn/start")).size(), 1u);

    // Without a turn id to stop, stopping closes the connection.
    test::runTask(controller.interrupt());
    EXPECT_FALSE(controller.connected);
    EXPECT_FALSE(agent.isOpen());
    EXPECT_FALSE(controller.busy);
    // Closing the connection ends the wait but not the doubt, so the flag stays set.
    EXPECT_TRUE(controller.uncertain);
    EXPECT_EQ(controller.phase, QStringLiteral("Связь закрыта. Проект остаётся на компьютере"));
}

// The link breaks after the turn has started and part of its text has arrived. The turn id is kept
// in memory and in the journal, so that a later connection can find out how the turn ended.
TEST_F(TurnsTest, AnAgentLostInTheMiddleOfATurnLeavesItUncertain)
{
    agent.answer(QStringLiteral("turn/start"), [this](const Json &) {
        agent.notify(QStringLiteral("turn/started"), turnParams("turn-1"));
        agent.notify(QStringLiteral("item/agentMessage/delta"),
                     {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"itemId", "a1"}, {"delta", "Начи"}});
        // The agent goes away before the handler returns its reply.
        agent.exit(1);
        return JsonObject{{"turn", {{"id", "turn-1"}}}};
    });
    connectToThread();
    test::runTask(controller.send(QStringLiteral("Проверь")));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.connected; }));
    EXPECT_TRUE(controller.uncertain);
    EXPECT_FALSE(controller.busy);
    EXPECT_EQ(controller.turnId, QStringLiteral("turn-1"));
    // The thread no longer counts as loaded, although the project still has one.
    EXPECT_EQ(controller.loadedThreadId, std::nullopt);
    // No further delta can come, so the partial message must not look as if it were still being
    // written.
    EXPECT_EQ(controller.projects.front().messages.back().at("streaming"), false);
    EXPECT_EQ(Json::parse(test::readText(profile.path() / "node-turn.json")).at("turn_id"), "turn-1");
    EXPECT_EQ(Json::parse(test::readText(profile.path() / "connection-health.json")).at("state"), "disconnected");
}

// Here no turn id was ever received. The pending journal entry is what makes the outcome
// uncertain.
TEST_F(TurnsTest, AnAgentLostBeforeItAnsweredTheStartLeavesItUncertainToo)
{
    connectToThread();
    QCoro::Task<bool> sending = sendHeld(QStringLiteral("Проверь"));
    agent.exit(1);
    test::runTask(std::move(sending));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.connected; }));
    EXPECT_FALSE(controller.busy);
    EXPECT_TRUE(controller.uncertain) << "the journal holds the start";
    EXPECT_TRUE(turnJournal.pending());
}

// A reply without an id still means that the turn was accepted. The controller stays busy, and
// turn/started supplies the id and binds it in the journal.
TEST_F(TurnsTest, AStartReplyWithoutATurnIdWaitsForTheAgentToNameIt)
{
    agent.reply(QStringLiteral("turn/start"), {{"turn", {{"status", "inProgress"}}}});
    connectToThread();
    // A leftover of an earlier turn. Sending has to clear it, or a stop could be aimed at the
    // wrong turn.
    controller.turnId = QStringLiteral("turn-old");
    test::runTask(controller.send(QStringLiteral("Проверь")));
    EXPECT_TRUE(controller.busy);
    EXPECT_EQ(controller.turnId, std::nullopt);
    EXPECT_EQ(Json::parse(test::readText(profile.path() / "node-turn.json")).at("turn_id"), nullptr);
    agent.notify(QStringLiteral("turn/started"), turnParams("turn-9"));
    ASSERT_TRUE(test::waitUntil([&] { return controller.turnId.has_value(); }));
    EXPECT_EQ(controller.turnId, QStringLiteral("turn-9"));
    EXPECT_EQ(Json::parse(test::readText(profile.path() / "node-turn.json")).at("turn_id"), "turn-9");
}

// Empty, overlong and control-character ids are treated like a missing one: if they were bound, no
// later notification would match them and the turn would seem to run forever.
TEST_F(TurnsTest, AStartReplyWithATurnIdTheAgentWouldNeverNameAgainWaitsForTheAgentToNameIt)
{
    connectToThread();
    // One id for each kind: an empty one, one of 257 characters, and one that differs from the
    // real "turn-9" by a trailing newline.
    for (const std::string &given : {std::string(), std::string(257, 't'), std::string("turn-9\n")}) {
        SCOPED_TRACE(given.substr(0, 10));
        agent.reply(QStringLiteral("turn/start"), JsonObject{{"turn", {{"id", given}, {"status", "inProgress"}}}});
        EXPECT_TRUE(test::runTask(controller.send(QStringLiteral("Проверь"))));
        // The agent took the turn: it runs, and nothing says it did not start.
        EXPECT_TRUE(controller.busy);
        EXPECT_EQ(controller.detail, std::nullopt) << controller.detail.value_or(QString()).toStdString();
        EXPECT_EQ(controller.turnId, std::nullopt);
        agent.notify(QStringLiteral("turn/started"), turnParams("turn-9"));
        ASSERT_TRUE(test::waitUntil([&] { return controller.turnId.has_value(); }));
        EXPECT_EQ(Json::parse(test::readText(profile.path() / "node-turn.json")).at("turn_id"), "turn-9");
        // Ends the turn so that the next id meets an idle controller and a settled journal.
        agent.notify(QStringLiteral("turn/completed"), turnParams("turn-9", "completed"));
        ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
        EXPECT_FALSE(turnJournal.pending());
    }
}

// Contrast with the unusable text ids: a number breaks the reply's form, so the start is reported
// as failed instead of waiting for turn/started.
TEST_F(TurnsTest, AStartReplyWithATurnIdThatIsNoTextEndsTheTurn)
{
    agent.reply(QStringLiteral("turn/start"), {{"turn", {{"id", 7}, {"status", "inProgress"}}}});
    connectToThread();
    EXPECT_TRUE(test::runTask(controller.send(QStringLiteral("Проверь"))));
    EXPECT_FALSE(controller.busy);
    // Compared by its ending, which leaves room for a prefix before the message.
    EXPECT_TRUE(controller.detail.value_or(QString()).endsWith(QStringLiteral("Codex вернул неверный номер задачи")))
        << controller.detail.value_or(QString()).toStdString();
    EXPECT_EQ(controller.phase, QStringLiteral("Задача не началась"));
}

// An unusable thread id is stricter than an unusable turn id: without a thread there is nowhere to
// start, so neither a request nor a journal entry may be made.
TEST_F(TurnsTest, AThreadIdTheAgentWouldNeverNameAgainStartsNoTurn)
{
    connectToThread();
    // The agent runs its turns in "th-1" whatever its thread/start reply said.
    startsTurns("turn-1");
    for (const std::string &given : {std::string(257, 'a'), std::string("th-1\n")}) {
        SCOPED_TRACE(given.substr(0, 10));
        // With both ids cleared, the send has to open a thread itself and meets the reply scripted
        // below. Connecting beforehand needed the valid reply.
        controller.projects.front().threadId.reset();
        controller.loadedThreadId.reset();
        agent.reply(QStringLiteral("thread/start"), JsonObject{{"thread", {{"id", given}, {"turns", Json::array()}}}});
        EXPECT_TRUE(test::runTask(controller.send(QStringLiteral("Проверь"))));
        EXPECT_TRUE(controller.detail.value_or(QString()).endsWith(QStringLiteral("Codex не вернул разговор")))
            << controller.detail.value_or(QString()).toStdString();
        EXPECT_FALSE(controller.busy);
        EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());
        EXPECT_FALSE(turnJournal.pending());
    }
}

// A refusal is a definite answer, so the controller is neither busy nor uncertain. The user's
// message stays in memory and on disk, so it need not be typed again.
TEST_F(TurnsTest, AFailedStartEndsTheTurnAndKeepsTheUsersMessage)
{
    agent.refuse(QStringLiteral("turn/start"), QStringLiteral("Модель недоступна"));
    connectToThread();
    // The call took the turn, though the agent refused it.
    EXPECT_TRUE(test::runTask(controller.send(QStringLiteral("Проверь"))));
    EXPECT_FALSE(controller.busy);
    EXPECT_FALSE(controller.uncertain);
    EXPECT_EQ(controller.detail, QStringLiteral("Модель недоступна"));
    EXPECT_EQ(controller.phase, QStringLiteral("Задача не началась"));
    EXPECT_EQ(controller.projects.front().messages.size(), 1u);
    const Json saved = Json::parse(test::readText(profile.path() / "environment.json"));
    EXPECT_EQ(saved.at("projects").at(0).at("messages").size(), 1u);
    // As the gate test shows, a pending entry blocks the next send until it is reconciled.
    EXPECT_TRUE(turnJournal.pending()) << "the agent was asked: the outcome stays to be reconciled";
}

// The journal entry must exist before turn/start goes out. If it cannot be made, for either
// reason, the request is not sent at all.
TEST_F(TurnsTest, AJournalThatRefusesOrCannotWriteTheRecordSendsNothing)
{
    // A known thread makes the controller use thread/resume, the step at which the first case
    // slips in the other turn.
    controller.projects.front().threadId = QStringLiteral("th-1");
    agent.reply(QStringLiteral("thread/resume"), threadReply("th-1"));
    connectToThread();
    test::writeText(profile.path() / "elsewhere.json", "keep");
    const struct
    {
        const char *name;
        std::function<void()> arrange;
        QString text;
    } cases[] = {
        {"refused: another turn was journaled while the send loaded its thread",
         [this] {
             // Forces the send to resume its thread. The journal is still empty when the send
             // checks its gates, and another entry appears before it writes its own.
             controller.loadedThreadId.reset();
             agent.answer(QStringLiteral("thread/resume"), [this](const Json &) {
                 turnJournal.begin(QStringLiteral("th-1"));
                 return threadReply("th-1");
             });
         },
         QStringLiteral("Сейчас недоступно: Результат предыдущего задания неизвестен. Требуется сверка; автоматический повтор "
                        "заблокирован.")},
        {"not written: the journal is a link",
         [this] {
             // The old file has to go first, since create_symlink fails on an existing path.
             fs::remove(profile.path() / "node-turn.json");
             fs::create_symlink(profile.path() / "elsewhere.json", profile.path() / "node-turn.json");
         },
         QStringLiteral("Небезопасный журнал узла")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_TRUE(test::runTask(controller.send(QStringLiteral("Проверь"))));
        EXPECT_FALSE(controller.busy);
        EXPECT_EQ(controller.detail, c.text);
        EXPECT_EQ(controller.phase, QStringLiteral("Задача не началась"));
        EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());
        // Settled for the next case: the other turn's record is reconciled.
        turnJournal.complete(QStringLiteral("th-1"), std::nullopt);
        controller.uncertain = false;
    }
    // The journal must not write through the link into the file it points to.
    EXPECT_EQ(test::readText(profile.path() / "elsewhere.json"), "keep");
}

// The plain case: the turn has been reported as started, so the stop goes to the agent, and the
// turn ends when turn/completed arrives.
TEST_F(TurnsTest, ARunningTurnIsStoppedByTheAgent)
{
    startsTurns("turn-1", nullptr);
    agent.answer(QStringLiteral("turn/interrupt"), [this](const Json &) {
        agent.notify(QStringLiteral("turn/completed"), turnParams("turn-1", "interrupted"));
        return JsonObject{};
    });
    connectToThread();
    test::runTask(controller.send(QStringLiteral("Проверь")));
    ASSERT_TRUE(test::waitUntil([&] { return controller.turnId.has_value(); }));
    test::runTask(controller.interrupt());
    // The stop goes out once the agent has reported the turn started.
    ASSERT_TRUE(test::waitUntil([&] { return !agent.requests(QStringLiteral("turn/interrupt")).empty(); }));
    // The agent needs both ids to know which turn is meant.
    EXPECT_EQ(agent.requests(QStringLiteral("turn/interrupt")).back(), Json({{"threadId", "th-1"}, {"turnId", "turn-1"}}));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
    EXPECT_EQ(controller.phase, QStringLiteral("Задача остановлена. Файлы могли измениться"));
    EXPECT_FALSE(turnJournal.pending());
}

// The end of the turn overtakes the answer to the interrupt. When that request then expires, its
// failure must not overwrite the phase or set a detail.
TEST_F(TurnsTest, ATurnTheAgentEndsBeforeAnsweringTheInterruptStaysEnded)
{
    startsTurns("turn-1", nullptr);
    connectToThread();
    test::runTask(controller.send(QStringLiteral("Проверь")));
    ASSERT_TRUE(test::waitUntil([&] { return controller.turnId.has_value(); }));
    // Held so that the test decides what comes first, the end of the turn or the answer.
    agent.hold(QStringLiteral("turn/interrupt"));
    QCoro::Task<> stopping = controller.interrupt();
    ASSERT_TRUE(test::waitUntil([&] { return !agent.requests(QStringLiteral("turn/interrupt")).empty(); }));
    agent.notify(QStringLiteral("turn/completed"), turnParams("turn-1", "interrupted"));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
    // The answer that comes after the end, even a failed one, leaves the ended turn as it is.
    agent.expire();
    test::runTask(std::move(stopping));
    EXPECT_EQ(controller.phase, QStringLiteral("Задача остановлена. Файлы могли измениться"));
    EXPECT_EQ(controller.detail, std::nullopt);
}

// A known turn id is not enough for a stop. The request is kept until turn/started arrives, and
// the phase tells the user at once that the stop was taken.
TEST_F(TurnsTest, AStopBeforeTheAgentStartedTheTurnIsSentOnceItStarts)
{
    // Scripted as a bare reply, without turn/started, to keep the gap open.
    agent.reply(QStringLiteral("turn/start"), turnReply("turn-1"));
    connectToThread();
    test::runTask(controller.send(QStringLiteral("Проверь")));
    ASSERT_EQ(controller.turnId, QStringLiteral("turn-1"));
    test::runTask(controller.interrupt());
    // The agent refuses to stop a turn it has not started: the stop waits for the start.
    EXPECT_TRUE(agent.requests(QStringLiteral("turn/interrupt")).empty());
    EXPECT_EQ(controller.phase, QStringLiteral("Останавливаем задачу…"));
    agent.notify(QStringLiteral("turn/started"), turnParams("turn-1"));
    ASSERT_TRUE(test::waitUntil([&] { return !agent.requests(QStringLiteral("turn/interrupt")).empty(); }));
    EXPECT_EQ(agent.requests(QStringLiteral("turn/interrupt")).back(), Json({{"threadId", "th-1"}, {"turnId", "turn-1"}}));
    // Sending the interrupt does not end the turn; that takes turn/completed.
    EXPECT_TRUE(controller.busy);
    // A later turn that starts is not stopped by it.
    agent.notify(QStringLiteral("turn/completed"), turnParams("turn-1", "interrupted"));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
    startsTurns("turn-2", nullptr);
    test::runTask(controller.send(QStringLiteral("Ещё")));
    ASSERT_TRUE(test::waitUntil([&] { return controller.turnId == QStringLiteral("turn-2"); }));
    // Still the one request from turn-1: the stop was used up and did not carry over to turn-2.
    EXPECT_EQ(agent.requests(QStringLiteral("turn/interrupt")).size(), 1u);
}

// A stop that waits for turn/started must be dropped whichever way the turn ends, or it would
// strike the next turn. Each round uses two ids: turn-1 and turn-2, then turn-3 and turn-4, then
// turn-5 and turn-6.
TEST_F(TurnsTest, EveryEndOfATurnClearsTheStopHeldForItsStart)
{
    connectToThread();
    int turn = 0;
    for (const char *status : {"failed", "completed", "interrupted"}) {
        SCOPED_TRACE(status);
        const std::string ended = "turn-" + std::to_string(++turn);
        // No turn/started accompanies this reply, so the stop below has to wait.
        agent.reply(QStringLiteral("turn/start"), turnReply(ended.c_str()));
        test::runTask(controller.send(QStringLiteral("Проверь")));
        test::runTask(controller.interrupt());
        ASSERT_EQ(controller.phase, QStringLiteral("Останавливаем задачу…")) << "the stop waits for the start";
        // The agent ends the turn without ever reporting it started.
        agent.notify(QStringLiteral("turn/completed"), turnParams(ended.c_str(), status));
        ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));

        // The next turn's start is answered before its turn/started: nobody asked to stop it.
        const std::string next = "turn-" + std::to_string(++turn);
        agent.reply(QStringLiteral("turn/start"), turnReply(next.c_str()));
        test::runTask(controller.send(QStringLiteral("Дальше")));
        // This is the moment at which a leftover stop would be sent.
        agent.notify(QStringLiteral("turn/started"), turnParams(next.c_str()));
        agent.notify(QStringLiteral("turn/completed"), turnParams(next.c_str(), "completed"));
        ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
        EXPECT_TRUE(agent.requests(QStringLiteral("turn/interrupt")).empty());
    }
}

// The start fails after the agent has already named the turn, so the turn may be running although
// the controller is idle. A stop then goes out at once instead of waiting for turn/started.
TEST_F(TurnsTest, AStopAfterAStartThatFailedOnceAnsweredDoesNotHitTheNextTurn)
{
    connectToThread();
    test::writeText(profile.path() / "elsewhere.json", "keep");
    // The agent names the turn, but the journal cannot bind it: the start fails.
    agent.answer(QStringLiteral("turn/start"), [this](const Json &) {
        // Swapped inside the handler: the entry was written before the request, and just the later
        // binding of the turn id meets the link.
        fs::remove(profile.path() / "node-turn.json");
        fs::create_symlink(profile.path() / "elsewhere.json", profile.path() / "node-turn.json");
        return turnReply("turn-1");
    });
    EXPECT_TRUE(test::runTask(controller.send(QStringLiteral("Проверь"))));
    ASSERT_EQ(controller.phase, QStringLiteral("Задача не началась"));
    ASSERT_FALSE(controller.busy);
    test::runTask(controller.interrupt());
    // Compared as the whole list both times, so a second interrupt after the next turn would show.
    const std::vector<Json> stopped{Json{{"threadId", "th-1"}, {"turnId", "turn-1"}}};
    EXPECT_EQ(agent.requests(QStringLiteral("turn/interrupt")), stopped) << "no start will come to wait for";

    // The link has to go before the journal can be settled; a pending entry or the uncertain flag
    // would make the next send refuse.
    fs::remove(profile.path() / "node-turn.json");
    turnJournal.complete(QStringLiteral("th-1"), std::nullopt);
    controller.uncertain = false;
    agent.reply(QStringLiteral("turn/start"), turnReply("turn-2"));
    EXPECT_TRUE(test::runTask(controller.send(QStringLiteral("Дальше"))));
    ASSERT_TRUE(controller.busy);
    agent.notify(QStringLiteral("turn/started"), turnParams("turn-2"));
    agent.notify(QStringLiteral("turn/completed"), turnParams("turn-2", "completed"));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
    EXPECT_EQ(agent.requests(QStringLiteral("turn/interrupt")), stopped) << "nobody asked to stop the next turn";
}

// Loading a thread rebuilds the conversation from the agent's history, which does not yet contain
// the message being sent. That message must survive the rebuild, once and in last place.
TEST_F(TurnsTest, ASendThatLoadsItsThreadKeepsTheTurnAndItsMessageWhateverTheStart)
{
    controller.projects.front().threadId = QStringLiteral("th-1");
    const Json history = Json::parse(R"([{"id":"turn-0","status":"completed","items":[
        {"type":"userMessage","id":"u0","content":[{"type":"text","text":"Привет"}]},
        {"type":"agentMessage","id":"a0","text":"Здравствуйте"}]}])");
    agent.reply(QStringLiteral("thread/resume"), threadReply("th-1", history));
    connectToThread();
    const Json sent{{"role", "user"}, {"text", "Сделай сайт"}};
    // The failing start has to come second: it leaves a pending journal entry, which would block a
    // send after it.
    for (const bool starts : {true, false}) {
        SCOPED_TRACE(starts ? "the start succeeds" : "the start fails");
        // As after a sign-in that came once the agent was connected: the send loads the thread.
        controller.loadedThreadId.reset();
        // Filled in while the request is being handled, because the state at that moment can no
        // longer be seen once send has returned.
        bool claimed = false;
        Json newest;
        agent.answer(QStringLiteral("turn/start"), [this, starts, &claimed, &newest](const Json &) -> JsonObject {
            claimed = controller.busy && !controller.readyForTurn();
            newest = controller.projects.front().messages.back();
            // Thrown from a handler, this becomes the agent's refusal of the request.
            if (!starts)
                throw RpcFailure(QStringLiteral("Модель недоступна"));
            return turnReply("turn-1");
        });
        EXPECT_TRUE(test::runTask(controller.send(QStringLiteral("Сделай сайт"))));
        // One resume from connecting and one for each send so far.
        EXPECT_EQ(agent.requests(QStringLiteral("thread/resume")).size(), starts ? 2u : 3u);
        EXPECT_TRUE(claimed) << "no switch, model change or other send while turn/start is out";
        EXPECT_EQ(newest, sent);
        const JsonArray &messages = controller.projects.front().messages;
        // Two messages from the history and the one just sent. In the second round the earlier
        // copy is replaced by the rebuild, so the count stays at 3.
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0].at("text"), "Привет");
        EXPECT_EQ(messages[2], sent);
        const Json saved = Json::parse(test::readText(profile.path() / "environment.json"));
        EXPECT_EQ(saved.at("projects").at(0).at("messages").back(), sent);
        EXPECT_EQ(controller.busy, starts);
        EXPECT_EQ(controller.phase, starts ? QStringLiteral("Codex работает над вашей задачей") : QStringLiteral("Задача не началась"));
        if (starts) {
            EXPECT_EQ(controller.turnId, QStringLiteral("turn-1"));
            agent.notify(QStringLiteral("turn/completed"), turnParams("turn-1", "completed"));
            ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
        } else {
            EXPECT_EQ(controller.detail, QStringLiteral("Модель недоступна"));
        }
    }
}

// Two turns are involved: turn-7, found by the resume, and the send's own, which is refused. The
// refusal sets the detail, but it must not release the controller while turn-7 runs.
TEST_F(TurnsTest, ASendWhoseThreadLoadFindsATurnRunningStaysBusyUntilThatTurnEndsWhenItsOwnStartFails)
{
    controller.projects.front().threadId = QStringLiteral("th-1");
    agent.reply(QStringLiteral("thread/resume"), threadReply("th-1"));
    connectToThread();
    // The send loads its thread again, and the agent has started a turn there meanwhile.
    controller.loadedThreadId.reset();
    agent.reply(QStringLiteral("thread/resume"), threadReply("th-1", Json::parse(R"([{"id":"turn-7","status":"inProgress"}])")));
    agent.refuse(QStringLiteral("turn/start"), QStringLiteral("Уже выполняется задача"));
    EXPECT_TRUE(test::runTask(controller.send(QStringLiteral("Сделай сайт"))));
    EXPECT_TRUE(controller.busy) << "turn-7 still runs";
    EXPECT_FALSE(controller.readyForTurn());
    EXPECT_EQ(controller.turnId, QStringLiteral("turn-7"));
    EXPECT_EQ(controller.detail, QStringLiteral("Уже выполняется задача"));
    // The phase speaks of the turn that is running, not of the start that failed.
    EXPECT_EQ(controller.phase, QStringLiteral("Codex продолжает предыдущую задачу"));

    // The end of turn-7 is what frees the controller.
    agent.notify(QStringLiteral("turn/completed"), turnParams("turn-7", "completed"));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
    EXPECT_EQ(controller.phase, QStringLiteral("Codex закончил. Посмотрите результат"));
}

// After a reconnection the resumed thread shows the turn in progress, which counts as a report
// that it started. The stop therefore goes out at once, without waiting for a turn/started that
// may never come.
TEST_F(TurnsTest, AStopAfterTheLinkWentBeforeTheAgentReportedTheStartGoesOutOnceTheTurnIsResumed)
{
    const struct
    {
        const char *turn;
        // The link is lost in two ways, by the agent's exit and by the controller's own
        // disconnect; both must lead to the same state.
        std::function<void()> loseTheLink;
    } losses[] = {
        {"turn-1", [this] { agent.exit(1); }},
        {"turn-2", [this] { controller.disconnect(); }},
    };
    connectToThread();
    for (const auto &loss : losses) {
        SCOPED_TRACE(loss.turn);
        agent.reply(QStringLiteral("turn/start"), turnReply(loss.turn));
        test::runTask(controller.send(QStringLiteral("Проверь")));
        ASSERT_EQ(controller.turnId, QString::fromLatin1(loss.turn));
        // The link goes before the agent reported the accepted turn started; the resume finds it running.
        loss.loseTheLink();
        ASSERT_TRUE(test::waitUntil([&] { return !controller.connected; }));
        // The inner Json makes this a list holding one turn object.
        const Json running = Json::array({Json{{"id", loss.turn}, {"status", "inProgress"}, {"items", Json::array()}}});
        agent.reply(QStringLiteral("thread/resume"), threadReply("th-1", running));
        // Called directly because connectToThread() is meant for a first connection; here the busy
        // flag and the turn id are what matter.
        connectAgent();
        ASSERT_TRUE(controller.busy);
        ASSERT_EQ(controller.turnId, QString::fromLatin1(loss.turn));

        test::runTask(controller.interrupt());
        ASSERT_FALSE(agent.requests(QStringLiteral("turn/interrupt")).empty());
        EXPECT_EQ(agent.requests(QStringLiteral("turn/interrupt")).back(), Json({{"threadId", "th-1"}, {"turnId", loss.turn}}));
        agent.notify(QStringLiteral("turn/completed"), turnParams(loss.turn, "interrupted"));
        ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
    }
    // One interrupt for each loss, and none sent twice.
    EXPECT_EQ(agent.requests(QStringLiteral("turn/interrupt")).size(), 2u);
}

// The agent's history replaces the local messages, and a turn in progress makes the controller
// busy although it did not start that turn itself.
TEST_F(TurnsTest, AResumedThreadRebuildsTheConversationAndNoticesARunningTurn)
{
    controller.projects.front().threadId = QStringLiteral("th-1");
    // Not part of the agent's history, so it has to be gone after the resume.
    controller.projects.front().messages = {Json{{"role", "user"}, {"text", "старое"}}};
    const Json turns = Json::parse(R"([
        {"id":"turn-1","status":"completed","items":[{"type":"userMessage","id":"u1","content":[{"type":"text","text":"Привет"}]},
                                                      {"type":"agentMessage","id":"a1","text":"Здравствуйте"}]},
        {"id":"turn-2","status":"inProgress","items":[]}])");
    agent.reply(QStringLiteral("thread/resume"), threadReply("th-1", turns));
    connectToThread();
    EXPECT_EQ(agent.requests(QStringLiteral("thread/resume")).back().at("threadId"), "th-1");
    const JsonArray &messages = controller.projects.front().messages;
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].at("text"), "Привет");
    // Each rebuilt message carries the id of the turn it came from.
    EXPECT_EQ(messages[1].at("native_turn_id"), "turn-1");
    EXPECT_TRUE(controller.busy);
    EXPECT_EQ(controller.turnId, QStringLiteral("turn-2"));
    EXPECT_EQ(controller.phase, QStringLiteral("Codex продолжает предыдущую задачу"));
}

// Starts from what a lost connection leaves behind: a bound journal entry, the remembered turn and
// the uncertain flag. The history shows that turn as completed, which answers the open question
// and clears all three.
TEST_F(TurnsTest, AReconnectionThatFindsTheRememberedTurnFinishedSettlesTheJournal)
{
    controller.projects.front().threadId = QStringLiteral("th-1");
    turnJournal.begin(QStringLiteral("th-1"));
    turnJournal.bind(QStringLiteral("th-1"), QStringLiteral("turn-1"));
    controller.turnId = QStringLiteral("turn-1");
    controller.uncertain = true;
    agent.reply(QStringLiteral("thread/resume"), threadReply("th-1", Json::parse(R"([{"id":"turn-1","status":"completed","items":[]}])")));
    connectToThread();
    EXPECT_FALSE(turnJournal.pending());
    EXPECT_EQ(controller.turnId, std::nullopt);
    EXPECT_FALSE(controller.uncertain);
    EXPECT_FALSE(controller.busy);
}

// An empty conversation loses nothing by moving to a new thread. One with messages does, so the
// connection fails instead and the project keeps its old thread id.
TEST_F(TurnsTest, ALostThreadIsReplacedOnlyForAnEmptyConversation)
{
    controller.projects.front().threadId = QStringLiteral("th-gone");
    agent.refuse(QStringLiteral("thread/resume"), QStringLiteral("no rollout found for thread id th-gone"));
    connectToThread();
    EXPECT_EQ(controller.projects.front().threadId, QStringLiteral("th-1"));
    // The new thread is asked for without any mention of the lost one.
    EXPECT_FALSE(agent.requests(QStringLiteral("thread/start")).back().contains("threadId"));

    // A fresh connection is needed for the second half, as the thread is resumed while connecting.
    controller.disconnect();
    controller.projects.front().threadId = QStringLiteral("th-gone");
    controller.projects.front().messages = {Json{{"role", "user"}, {"text", "важное"}}};
    // Not connectToThread(), which asserts that the connection succeeds.
    connectAgent();
    EXPECT_FALSE(controller.connected);
    EXPECT_EQ(controller.detail, QStringLiteral("no rollout found for thread id th-gone"));
    EXPECT_EQ(controller.projects.front().threadId, QStringLiteral("th-gone"));
}

// Adds one job for p1 and "th-1" to the profile and reads its runs from the engine or from
// automations.json. A test must set the project's threadId to "th-1", or the job would not belong
// to the selected chat.
class ScheduledTurnsTest : public TurnsTest
{
protected:
    // A one-shot job of the chat "p1"/"th-1", due now.
    void writeJournal()
    {
        // Due at the clock's present time, so tick() can run it without moving the clock. The null
        // interval is what makes it run once.
        const Json job{{"id", "job-1"},          {"title", "Проверка"}, {"prompt", "Проверь сборку"},
                       {"project_id", "p1"},     {"thread_id", "th-1"}, {"next_at", utcIsoText(clock.wallMs())},
                       {"interval_seconds", nullptr}, {"enabled", true}};
        test::writeText(profile.path() / "automations.json", plainJson(Json{{"schema", 1}, {"jobs", {job}}, {"runs", Json::array()}}));
        // Started after the file is written, so that the engine finds the job there.
        controller.automations().start();
    }

    // Fetched again on each use, so it shows the job's present state, such as enabled after a run.
    const ScheduledJob &job() { return controller.automations().jobs().at(0); }
    std::string runStatus() { return controller.automations().runs().at(0).at("status"); }
    // Read from disk, to tell a status that was saved from one that exists in memory alone.
    std::string savedRunStatus()
    {
        return Json::parse(test::readText(profile.path() / "automations.json")).at("runs").at(0).at("status");
    }
};

// Nobody is there to watch a scheduled run, so it goes out with the review policy, read-only and
// with approvals. Its status follows the turn and is saved at both stages.
TEST_F(ScheduledTurnsTest, ADueJobOfTheSelectedChatRunsAsAReviewTurnToItsEnd)
{
    controller.projects.front().threadId = QStringLiteral("th-1");
    agent.reply(QStringLiteral("thread/resume"), threadReply("th-1"));
    // Left running so that the status "running" can be observed before the end is announced.
    startsTurns("turn-1", nullptr);
    connectToThread();
    writeJournal();
    EXPECT_TRUE(controller.automations().admit(job()));
    test::runTask(controller.automations().tick());
    ASSERT_EQ(agent.requests(QStringLiteral("turn/start")).size(), 1u);
    EXPECT_EQ(lastTurnStart().at("approvalPolicy"), "on-request");
    EXPECT_EQ(lastTurnStart().at("sandboxPolicy").at("type"), "readOnly");
    EXPECT_EQ(lastTurnStart().at("input").at(0).at("text"), "Проверь сборку");
    ASSERT_TRUE(test::waitUntil([&] { return runStatus() == "running"; }));
    EXPECT_EQ(savedRunStatus(), "running");
    EXPECT_FALSE(job().enabled) << "a one-shot job runs once";

    agent.notify(QStringLiteral("turn/completed"), turnParams("turn-1", "completed"));
    ASSERT_TRUE(test::waitUntil([&] { return runStatus() == "completed"; }));
    EXPECT_EQ(savedRunStatus(), "completed");
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
}

// The conditions are checked at several points: when the engine admits a job, when it runs one,
// and when send is given a run id. Each must refuse by itself, since the chat may change in
// between.
TEST_F(ScheduledTurnsTest, ARunIsRefusedWhenTheChatOrTheReadinessChanged)
{
    controller.projects.front().threadId = QStringLiteral("th-1");
    agent.reply(QStringLiteral("thread/resume"), threadReply("th-1"));
    startsTurns("turn-1");
    connectToThread();
    writeJournal();
    controller.acceptingWork = false;
    EXPECT_FALSE(controller.automations().admit(job()));
    // Skips admit() on purpose: run() must notice the change by itself.
    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.automations().run(job(), QStringLiteral("run-1"))); }),
              QStringLiteral("Чат или готовность изменились"));
    controller.acceptingWork = true;
    // Another selected project is enough to refuse, although p1 and its thread still exist.
    controller.projects.push_back(KelvaroProject{QStringLiteral("p2"), QStringLiteral("Другой")});
    controller.selectedId = QStringLiteral("p2");
    EXPECT_FALSE(controller.automations().admit(job()));
    controller.selectedId = QStringLiteral("p1");

    // The engine admits only its active run.
    SendOptions options;
    options.review = true;
    options.automationRunId = QStringLiteral("run-2");
    test::runTask(controller.send(QStringLiteral("Проверь"), options));
    EXPECT_EQ(controller.detail, QStringLiteral("Сейчас недоступно: Расписание не разрешает запуск в изменившемся чате"));
    EXPECT_EQ(controller.phase, QStringLiteral("Задача не началась"));
    // The agent was scripted to accept turns, so an empty list means that nothing was sent.
    EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());
}

// While a relayed job is accepted, a due job has to wait. It is held back rather than used up:
// tick() records no run, and the job is admitted again after the release.
TEST_F(ScheduledTurnsTest, APhonesJobOnTheLinkHoldsScheduledRunsBack)
{
    controller.projects.front().threadId = QStringLiteral("th-1");
    agent.reply(QStringLiteral("thread/resume"), threadReply("th-1"));
    connectToThread();
    writeJournal();
    {
        NetworkLink link(linkHostFor(controller), QUrl(QStringLiteral("http://127.0.0.1:9/")), false, clock);
        EXPECT_TRUE(controller.automations().admit(job()));
        link.relayedJob().admit();
        link.relayedJob().accept(QStringLiteral("12"));
        EXPECT_FALSE(controller.automations().admit(job()));
        test::runTask(controller.automations().tick());
        EXPECT_TRUE(controller.automations().runs().empty());
        link.relayedJob().release();
        EXPECT_TRUE(controller.automations().admit(job()));
        // Held once more, so that disposing the link has something to let go of.
        link.relayedJob().accept(QStringLiteral("13"));
        link.dispose();
    }
    // A link that went takes its hold with it.
    EXPECT_TRUE(controller.automations().admit(job()));
    EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());
}

// A user's send that meets a running turn keeps the controller busy. A scheduled run is refused
// instead and marked unknown, and the job is switched off so that it does not repeat.
TEST_F(ScheduledTurnsTest, ARunThatFindsATurnInProgressLeavesTheOutcomeUnknown)
{
    controller.projects.front().threadId = QStringLiteral("th-1");
    agent.reply(QStringLiteral("thread/resume"), threadReply("th-1", Json::parse(R"([{"id":"turn-7","status":"inProgress"}])")));
    connectToThread();
    // The run finds its chat not loaded, and the agent busy in it once it is.
    controller.busy = false;
    controller.loadedThreadId.reset();
    writeJournal();
    test::runTask(controller.automations().tick());
    EXPECT_TRUE(controller.uncertain);
    EXPECT_FALSE(controller.busy);
    EXPECT_EQ(controller.detail, QStringLiteral("Сейчас недоступно: В выбранном чате уже выполняется задание"));
    EXPECT_EQ(controller.phase, QStringLiteral("Задача не началась"));
    EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());
    EXPECT_EQ(runStatus(), "unknown");
    EXPECT_EQ(savedRunStatus(), "unknown");
    EXPECT_FALSE(job().enabled);
}

} // namespace
} // namespace brevanta
