#include "app/host/vscode_session_check.h"

#include "tests/support/app/failure_message.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;

const QString unconfirmed = QStringLiteral("У исходного чата нет подтверждённого завершения задачи");
constexpr const char *threadId = "019a-chat_1";

std::string taskEvent(const char *type)
{
    return std::string(R"({"timestamp":"2025-01-01T00:00:00Z","type":"event_msg","payload":{"type":")") + type + "\"}}\n";
}

Json finishedTurns()
{
    return Json::array({Json{{"id", "t1"}, {"status", "completed"}}, Json{{"id", "t2"}, {"status", "interrupted"}}});
}

class VscodeSessionCheckTest : public testing::Test
{
protected:
    VscodeSessionCheckTest() { fs::create_directories(sessions()); }

    fs::path sessions() const { return dir.path() / "codex" / "sessions"; }

    fs::path writeSession(const std::string &lines, const char *day = "2025/01/01")
    {
        const fs::path file = sessions() / day / (std::string("rollout-2025-01-01T00-00-00-") + threadId + ".jsonl");
        test::writeWithFolders(file, R"({"type":"session_meta","payload":{"id":"x"}})" "\n" + lines);
        return file;
    }

    QString failureFor(Json thread) const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("CODEX_HOME"), qpath(dir.path() / "codex"));
        return test::failureMessage([&] { requireIdleVscodeChat(thread, environment); });
    }

    static Json chat(Json turns) { return Json{{"id", threadId}, {"status", {{"type", "idle"}}}, {"turns", std::move(turns)}}; }

    test::TempDir dir;
};

TEST_F(VscodeSessionCheckTest, TheLastTaskEventOfTheSessionLogDecides)
{
    writeSession(taskEvent("task_started") + taskEvent("task_complete"));
    EXPECT_EQ(failureFor(chat(Json::array())), QString());

    writeSession(taskEvent("task_complete") + taskEvent("task_started"));
    EXPECT_EQ(failureFor(chat(finishedTurns())), unconfirmed);

    writeSession(taskEvent("task_started") + taskEvent("turn_aborted"));
    EXPECT_EQ(failureFor(chat(Json::array())), QString());
}

TEST_F(VscodeSessionCheckTest, WithoutTaskEventsEveryTurnMustHaveFinished)
{
    writeSession("");
    EXPECT_EQ(failureFor(chat(finishedTurns())), QString());
    EXPECT_EQ(failureFor(chat(Json::array())), unconfirmed);
    EXPECT_EQ(failureFor(chat(Json::array({Json{{"id", "t1"}, {"status", "completed"}}, Json{{"id", "t2"}}}))), unconfirmed);
}

TEST_F(VscodeSessionCheckTest, ABusyOrClosedChatIsRefusedBeforeTheLogIsRead)
{
    Json closed = chat(finishedTurns());
    closed["canAcceptDirectInput"] = false;
    EXPECT_EQ(failureFor(closed), QStringLiteral("Этот служебный чат не принимает прямые поручения"));
    const QString busy = QStringLiteral("Этот чат выполняет задачу в другом окне. Дождитесь завершения");
    for (const Json &status : {Json("active"), Json{{"type", "systemError"}}}) {
        Json running = chat(finishedTurns());
        running["status"] = status;
        EXPECT_EQ(failureFor(running), busy);
    }
    EXPECT_EQ(failureFor(chat(Json::array({Json{{"id", "t1"}, {"status", "inProgress"}}}))), busy);
}

TEST_F(VscodeSessionCheckTest, TheSessionFileIsFoundOnceInsideTheSessionsFolder)
{
    EXPECT_EQ(failureFor(chat(finishedTurns())), QStringLiteral("Исходная сессия недоступна; новый чат вместо неё не создаётся"));

    // A matching link that leads outside the folder is no session of it.
    test::writeText(dir.path() / "elsewhere.jsonl", taskEvent("task_complete"));
    fs::create_symlink(dir.path() / "elsewhere.jsonl", sessions() / (std::string("x-") + threadId + ".jsonl"));
    EXPECT_EQ(failureFor(chat(finishedTurns())), QStringLiteral("Исходная сессия недоступна; новый чат вместо неё не создаётся"));

    writeSession(taskEvent("task_complete"));
    EXPECT_EQ(failureFor(chat(finishedTurns())), QString());
    writeSession(taskEvent("task_complete"), "2025/01/02");
    EXPECT_EQ(failureFor(chat(finishedTurns())), QStringLiteral("Найдены две исходные сессии"));

    Json badId = chat(finishedTurns());
    badId["id"] = "../x";
    EXPECT_EQ(failureFor(badId), QStringLiteral("Некорректный ID исходного чата"));
}

TEST_F(VscodeSessionCheckTest, TheThreadsOwnPathMustLieInsideTheSessionsFolder)
{
    Json named = chat(finishedTurns());
    named["path"] = qpath(writeSession(taskEvent("task_started")));
    EXPECT_EQ(failureFor(named), unconfirmed);

    test::writeText(dir.path() / "outside.jsonl", taskEvent("task_complete"));
    named["path"] = qpath(dir.path() / "outside.jsonl");
    EXPECT_EQ(failureFor(named), QStringLiteral("Исходная сессия недоступна; новый чат вместо неё не создаётся"));
}

TEST_F(VscodeSessionCheckTest, ALineThatIsNotJsonOrNotUtf8FailsTheCheck)
{
    writeSession(taskEvent("task_complete") + "not json\n");
    EXPECT_EQ(failureFor(chat(finishedTurns())), QStringLiteral("Не удалось прочитать исходную сессию Codex"));
    writeSession(taskEvent("task_complete") + "{\"type\":\"x\xff\"}\n");
    EXPECT_EQ(failureFor(chat(finishedTurns())), QStringLiteral("Не удалось прочитать исходную сессию Codex"));
}

TEST_F(VscodeSessionCheckTest, NoSessionsFolderMeansNoCheck)
{
    fs::remove_all(sessions());
    EXPECT_EQ(failureFor(chat(finishedTurns())), QStringLiteral("Не удалось проверить исходную сессию Codex"));
    EXPECT_EQ(test::failureMessage([] { requireIdleVscodeChat(chat(finishedTurns()), QProcessEnvironment()); }),
              QStringLiteral("Не удалось проверить исходную сессию Codex"));
}

} // namespace
} // namespace brevanta
