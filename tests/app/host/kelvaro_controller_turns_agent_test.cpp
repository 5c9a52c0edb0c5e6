/*
 * Runs whole turns through a real agent process that talks to a scripted model server, and checks
 * the controller's messages, work items, phase and turn journal. Each test queues the model's
 * answers first, then sends a message and waits until the controller is no longer busy. SetUp
 * connects the agent and opens a thread for project p1; TearDown disposes the controller and waits
 * for the child processes. The journal is read both from its file and through the guard that the
 * controller shares.
 */
#include "app/host/kelvaro_controller.h"

#include "app/control/visible_messages.h"
#include "app/host/native_turn_guard.h"
#include "local_relay/fake_model_server.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::qpath;

// Turns of the controller against the pinned agent CLI, whose model is a fake on loopback.
class TurnsAgentTest : public ::testing::Test
{
protected:
    // The project, its selection, the journal and the listener must be in place before connect(),
    // which opens the selected project's thread. A failed ASSERT here skips the test body but not
    // TearDown, which therefore also has to cope with a controller that never connected.
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(test::codexExecutable()).isExecutable())
            << "The pinned agent CLI is not installed: run `npm ci` in tools/agent (tools/dev does it).";
        fs::create_directories(folder());
        controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Проект")});
        controller.selectedId = QStringLiteral("p1");
        controller.keepTurnJournal(guard);
        QObject::connect(&controller, &KelvaroController::changed, [this] { noteStreaming(); });
        home.emplace(model.port());
        test::runTask(controller.connect(test::codexExecutable()), 30s);
        ASSERT_TRUE(controller.connected) << controller.detail.value_or(QString()).toStdString();
        ASSERT_TRUE(controller.loadedThreadId);
    }

    // Runs before the members are destroyed, so the agent has ended by the time its home and the
    // temporary directory go.
    void TearDown() override
    {
        controller.dispose();
        test::waitForChildProcessesToEnd();
    }

    // Called on each change, because the flag on a message is back to false once the turn ends;
    // sawStreaming remembers that it was ever set.
    void noteStreaming()
    {
        for (const Json &message : messages()) {
            if (message.value("streaming", false))
                sawStreaming = true;
        }
    }

    // Returns while the turn is still running. A failed ASSERT leaves just this helper, and the
    // test body carries on.
    void send(const char *text)
    {
        test::runTask(controller.send(QString::fromUtf8(text)), 30s);
        ASSERT_TRUE(controller.busy) << controller.detail.value_or(QString()).toStdString();
    }

    void waitForEnd() { ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }, 30s)) << controller.phase.toStdString(); }

    const JsonArray &messages() const { return controller.projects.front().messages; }
    // Returns copies, which stay valid when the controller changes its messages later.
    std::vector<Json> assistantMessages() const
    {
        std::vector<Json> found;
        std::copy_if(messages().begin(), messages().end(), std::back_inserter(found),
                     [](const Json &message) { return message.at("role") == "assistant"; });
        return found;
    }

    // Null when there is no such item. The pointer leads into controller.workItems, so use it
    // before that list changes.
    const Json *workItem(const char *id) const
    {
        const auto found = std::find_if(controller.workItems.begin(), controller.workItems.end(),
                                        [&](const Json &entry) { return entry.value("id", "") == id; });
        return found == controller.workItems.end() ? nullptr : &*found;
    }

    // Reads the file anew on each call, so it shows what a restarted process would find.
    Json journal() const { return Json::parse(test::readText(dir.path() / "studio" / "node-turn.json")); }
    fs::path folder() const { return dir.path() / "studio" / "projects" / "p1"; }

    // The data folder holds the profile, so no tool package of the machine is taken.
    test::TempDir dir;
    test::FakeModelServer model;
    // Optional because it can be built just in SetUp, once the model's port is asked for.
    std::optional<test::CodexAgentHome> home;
    test::ManualClock clock;
    // Declared after dir and clock, which its initialiser uses.
    test::ControllerHarness controller{qpath(dir.path() / "studio"), clock};
    NativeTurnGuard guard{qpath(dir.path() / "studio")};
    bool sawStreaming = false;
};

// Follows one plain answer from the delta stream to the settled journal.
TEST_F(TurnsAgentTest, DeltasStreamIntoOneMessageAndTheTurnCompletesThroughTheJournal)
{
    // The thread opened while connecting is already saved with the project, before any message is
    // sent.
    const Json thread = Json::parse(test::readText(dir.path() / "studio" / "environment.json")).at("projects").at(0);
    EXPECT_EQ(thread.at("threadId"), controller.loadedThreadId->toStdString());

    // The three pieces must join into the single text "Привет, мир" rather than make three
    // messages.
    model.answerText(QStringLiteral("msg_1"), {QStringLiteral("При"), QStringLiteral("вет,"), QStringLiteral(" мир")});
    send("Скажи привет");
    const Json running = journal();
    EXPECT_EQ(running.at("pending"), true);
    EXPECT_TRUE(running.at("turn_id").is_string()) << "begun, then bound to the agent's turn";
    waitForEnd();

    EXPECT_EQ(controller.phase, QStringLiteral("Codex закончил. Посмотрите результат"));
    EXPECT_FALSE(controller.uncertain);
    // One message of the user and one of the assistant, however many deltas arrived.
    ASSERT_EQ(messages().size(), 2u);
    const Json &user = messages()[0];
    EXPECT_EQ(user.at("text"), "Скажи привет");
    EXPECT_EQ(user.at("native_turn_id"), controller.turnId->toStdString()) << "tied to the agent's item";
    const std::vector<Json> answers = assistantMessages();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].at("text"), "Привет, мир");
    EXPECT_EQ(answers[0].at("itemId"), "msg_1");
    EXPECT_EQ(answers[0].at("streaming"), false);
    // The archive id is derived from the turn, the kind of item and the item's id, so it can be
    // computed again from the same three values.
    EXPECT_EQ(answers[0].at("archive_item_id"), visibleMessageId(controller.turnId->toStdString(), "agentMessage", "msg_1").toStdString());
    EXPECT_TRUE(sawStreaming);
    EXPECT_EQ(controller.replyText, QStringLiteral("Привет, мир"));
    EXPECT_EQ(controller.replyCount, 1);

    // Completing drops the thread and turn ids from the journal; just these two fields remain.
    EXPECT_EQ(journal(), Json({{"schema", 1}, {"pending", false}})) << "completed";
    EXPECT_NE(plainJson(model.requests().back().at("input")).find("Скажи привет"), std::string::npos);
}

// The turn takes two model answers: the first asks for a command, the second ends the turn after
// the command has run.
TEST_F(TurnsAgentTest, AToolCallShowsAsAWorkItem)
{
    model.answerToolCall(QStringLiteral("call_echo"), Json{{"cmd", "echo hi"}});
    model.answerText(QStringLiteral("msg_2"), {QStringLiteral("Готово")});
    send("Выполни echo");
    waitForEnd();
    const Json *command = workItem("call_echo");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->at("type"), "commandExecution");
    EXPECT_EQ(command->at("status"), "completed");
    // Real output of the command, including the newline that echo adds.
    EXPECT_EQ(command->at("aggregatedOutput"), "hi\n");
    EXPECT_EQ(controller.replyText, QStringLiteral("Готово"));
    EXPECT_FALSE(guard.pending());
}

TEST_F(TurnsAgentTest, AnApprovalIsAnsweredAcceptedThenDeclined)
{
    // Both decisions run in one thread, so file names and call ids carry the decision to keep the
    // second round from matching leftovers of the first.
    for (const char *decision : {"accept", "decline"}) {
        SCOPED_TRACE(decision);
        const std::string file = std::string("made-") + decision;
        const std::string callId = std::string("call_") + decision;
        // Asking for escalated permissions is what makes the agent request an approval instead of
        // just running the command.
        model.answerToolCall(QString::fromStdString(callId), Json{{"cmd", "touch " + file},
                                                                  {"sandbox_permissions", "require_escalated"},
                                                                  {"justification", "Нужна запись"}});
        model.answerText(QStringLiteral("msg_") + QLatin1String(decision), {QStringLiteral("Понятно")});
        send("Создай файл");
        ASSERT_TRUE(test::waitUntil([&] { return !controller.pendingRequests.empty(); }, 30s));
        EXPECT_EQ(controller.phase, QStringLiteral("Codex ждёт вашего ответа"));
        // A copy, because answer() removes the request from the list.
        const Json request = controller.pendingRequests.front();
        EXPECT_EQ(request.at("method"), "item/commandExecution/requestApproval");
        controller.answer(request, {{"decision", decision}});
        EXPECT_TRUE(controller.pendingRequests.empty());
        EXPECT_EQ(controller.phase, QStringLiteral("Ответ отправлен Codex"));
        waitForEnd();
        const Json *command = workItem(callId.c_str());
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->at("status"), std::string(decision) == "accept" ? "completed" : "declined");
        // Checks the effect on disk and not just the reported status: a declined command must not
        // have created its file.
        EXPECT_EQ(fs::exists(folder() / file), std::string(decision) == "accept");
    }
}

TEST_F(TurnsAgentTest, AnInterruptEndsTheTurnInterrupted)
{
    // The model sends this text and then leaves its answer open, so the turn does not finish by
    // itself.
    model.answerStalled(QStringLiteral("msg_long"), QStringLiteral("Работаю"));
    send("Долгая задача");
    // The message may show before its first delta: the interrupt waits for the text itself.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !assistantMessages().empty() && assistantMessages().back().at("text") == "Работаю" && controller.turnId; },
        30s));
    test::runTask(controller.interrupt(), 30s);
    EXPECT_EQ(controller.detail, std::nullopt);
    waitForEnd();
    EXPECT_EQ(controller.phase, QStringLiteral("Задача остановлена. Файлы могли измениться"));
    // Text that arrived before the interrupt stays in the conversation, and its message no longer
    // counts as streaming.
    EXPECT_EQ(assistantMessages().back().at("text"), "Работаю");
    EXPECT_EQ(assistantMessages().back().at("streaming"), false);
    EXPECT_FALSE(guard.pending());
    EXPECT_EQ(journal(), Json({{"schema", 1}, {"pending", false}})) << "completed";
}

} // namespace
} // namespace brevanta
