#include "app/host/kelvaro_controller.h"

#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_controller.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <filesystem>
#include <string>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;

Json replying(const Json &result)
{
    return Json::array({Json{{"reply", result}}});
}

// The VS Code catalogue and takeover against the scripted stand-in for the agent, whose session
// logs lie in a CODEX_HOME of the test.
class VscodeChats : public test::ScriptedControllerTest
{
protected:
    VscodeChats()
    {
        environment.set("CODEX_HOME", (home.path() / "codex").string());
        fs::create_directories(home.path() / "codex" / "sessions");
        fs::create_directories(home.path() / "root" / "chat");
        fs::create_directories(home.path() / "outside");
        root = qpath(home.path() / "root");
        chatFolder = qpath(home.path() / "root" / "chat");
    }

    // A session log of `id` whose last task record is `last`.
    std::string sessionLog(const std::string &id, const char *last = "task_complete")
    {
        const fs::path log = home.path() / "codex" / "sessions" / ("rollout-" + id + ".jsonl");
        test::writeText(log, std::string(R"({"type":"event_msg","payload":{"type":")") + last + "\"}}\n");
        return log.string();
    }

    Json thread(const std::string &id, const QString &cwd, const char *turnStatus = "completed")
    {
        const Json turn{{"id", "u1"},
                        {"status", turnStatus},
                        {"items",
                         {{{"type", "userMessage"}, {"id", "i1"}, {"content", {{{"type", "text"}, {"text", "Вопрос"}}}}},
                          {{"type", "agentMessage"}, {"id", "i2"}, {"text", "Ответ"}, {"phase", "final_answer"}}}}};
        return Json{{"id", id}, {"cwd", cwd.toStdString()}, {"path", sessionLog(id)}, {"status", {{"type", "idle"}}},
                    {"turns", {turn}}};
    }

    void waitForRefresh()
    {
        ASSERT_TRUE(test::waitUntil([&] { return !controller.vscodeRefreshing; }));
    }

    // A catalogue of one chat "t1" in `folder`, as a refresh leaves it.
    void catalogue(const QString &folder)
    {
        controller.vscodeChats = {Json{{"id", "t1"}, {"project_id", KelvaroController::vscodeProjectId("t1").toStdString()},
                                       {"directory", folder.toStdString()}, {"archived", false}, {"can_continue", false},
                                       {"name", "Чат из VS Code"}}};
    }

    // Connected to an agent whose chat "t1" lies in `folder` and whose resume gives `resumed`.
    void connectWithChat(const QString &folder, const Json &resumed)
    {
        script({{"thread/read", replying({{"thread", thread("t1", folder)}})},
                {"thread/resume", replying({{"thread", resumed}})},
                {"thread/start", replying({{"thread", {{"id", "th-new"}, {"turns", Json::array()}}}})},
                {"thread/list", replying({{"data", Json::array()}})}});
        connectAgent();
        ASSERT_TRUE(controller.connected) << controller.detail.value_or(QString()).toStdString();
        waitForRefresh();
        catalogue(folder);
    }

    test::TempDir home;
    QString root;
    QString chatFolder;
};

TEST_F(VscodeChats, TheConnectedRefreshPagesBothPassesAndReadsThreadsWithoutAPreview)
{
    controller.projectRoots = {root};
    controller.excludedFolders = {qpath(home.path() / "outside")};
    const std::string longName(130, 'x');
    const Json first{{"id", "t1"}, {"cwd", chatFolder.toStdString()}, {"name", nullptr}, {"preview", "Первый"}, {"updatedAt", 11}};
    const Json second{{"id", "t2"}, {"cwd", chatFolder.toStdString()}, {"name", longName}, {"preview", nullptr}};
    const Json hidden{{"id", "t3"}, {"cwd", qpath(home.path() / "outside" / "x").toStdString()}, {"preview", "p"}};
    const Json sibling{{"id", "t4"}, {"cwd", qpath(home.path() / "outside-notes").toStdString()}, {"preview", "p"}};
    script({{"thread/list",
             {{{"when", {{"archived", false}, {"cursor", nullptr}}}, {"reply", {{"data", {first}}, {"nextCursor", "c1"}}}},
              {{"when", {{"archived", false}, {"cursor", "c1"}}}, {"reply", {{"data", {second}}, {"nextCursor", nullptr}}}},
              {{"when", {{"archived", true}}}, {"reply", {{"data", {first, hidden, sibling}}, {"nextCursor", nullptr}}}}}},
            {"thread/read", replying({{"thread", thread("t2", chatFolder)}})}});
    connectAgent();
    waitForRefresh();

    EXPECT_EQ(controller.vscodeError, std::nullopt);
    ASSERT_TRUE(controller.vscodeCheckedAt);
    EXPECT_TRUE(controller.vscodeCheckedAt->endsWith(QLatin1Char('Z')));
    ASSERT_EQ(controller.vscodeChats.size(), 3u) << Json(controller.vscodeChats).dump();
    EXPECT_EQ(controller.vscodeChats[0],
              (Json{{"id", "t1"}, {"project_id", KelvaroController::vscodeProjectId("t1").toStdString()},
                    {"directory", chatFolder.toStdString()}, {"archived", false}, {"can_continue", true}, {"name", "Первый"},
                    {"updated_at", 11}, {"status", "unknown"}, {"status_label", "Текущее выполнение в VS Code неизвестно"},
                    {"messages", Json::array()}}));
    const Json &read = controller.vscodeChats[1];
    EXPECT_EQ(read.at("name"), std::string(120, 'x'));
    EXPECT_EQ(read.at("last_turn_status"), "completed");
    EXPECT_EQ(read.at("messages"), (Json{{{"role", "user"}, {"text", "Вопрос"}},
                                         {{"role", "assistant"}, {"text", "Ответ"}, {"phase", "final_answer"}}}));
    EXPECT_EQ(controller.vscodeChats[2].at("id"), "t4") << "a sibling of an excluded folder stays";
    EXPECT_EQ(controller.vscodeChats[2].at("archived"), true);
    EXPECT_EQ(KelvaroController::vscodeProjectId("t1"),
              QStringLiteral("vscode-") + QString::fromLatin1(QCryptographicHash::hash("t1", QCryptographicHash::Sha256).toHex()));
}

TEST_F(VscodeChats, AFailedRefreshKeepsTheOldCatalogue)
{
    const Json old = Json::array({Json{{"id", "old"}}});
    controller.vscodeChats = old;
    script({{"thread/list", replying({{"data", Json::array()}, {"nextCursor", "same"}})}});
    connectAgent();
    waitForRefresh();
    EXPECT_EQ(controller.vscodeError, QStringLiteral("Не удалось обновить чаты VS Code"));
    EXPECT_EQ(Json(controller.vscodeChats), old);
    EXPECT_EQ(requestsReceived(QStringLiteral("thread/list")).size(), 2u) << "the second page repeats the cursor";
}

TEST_F(VscodeChats, OfflineTheCatalogueComesFromAPrivateAgentAndALateResultIsDropped)
{
    controller.codexBinary = test::fakeAppServerExecutable();
    script({{"thread/list", replying({{"data", {{{"id", "t1"}, {"cwd", chatFolder.toStdString()}}}}})}});
    test::runTask(controller.refreshVscodeChats());
    EXPECT_FALSE(controller.connected);
    ASSERT_EQ(controller.vscodeChats.size(), 1u);
    EXPECT_EQ(controller.vscodeChats[0].at("name"), "") << "the private listing gives an empty preview";
    const std::vector<Json> sent = requestsReceived();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].at("method"), "initialize");

    controller.vscodeChats.clear();
    auto refreshing = controller.refreshVscodeChats();
    controller.disconnect();
    test::runTask(std::move(refreshing));
    EXPECT_TRUE(controller.vscodeChats.empty());
    EXPECT_EQ(controller.vscodeError, std::nullopt);
}

TEST_F(VscodeChats, ReadingAThreadChecksItsIdAndFolder)
{
    controller.codexBinary = test::fakeAppServerExecutable();
    catalogue(chatFolder);
    script({{"thread/read", replying({{"thread", thread("t1", chatFolder)}})}});
    EXPECT_EQ(test::runTask(controller.readVscodeThread(QStringLiteral("t1"))).at("turns").size(), 1u);

    const auto failure = [&](const QString &id, std::optional<Json> expected = std::nullopt) {
        return test::failureMessage([&] { test::runTask(controller.readVscodeThread(id, expected)); });
    };
    EXPECT_EQ(failure(QStringLiteral("t9")), QStringLiteral("Исходный чат недоступен"));
    EXPECT_EQ(failure(QStringLiteral("t/1"), Json{{"id", "t/1"}}), QStringLiteral("Исходный чат недоступен"));
    EXPECT_EQ(failure(QStringLiteral("t1"), Json{{"id", "t1"}, {"cwd", "/elsewhere"}}),
              QStringLiteral("Изменились аккаунт или исходный разговор"));
    script({{"thread/read", replying({{"thread", thread("t2", chatFolder)}})}});
    EXPECT_EQ(failure(QStringLiteral("t1")), QStringLiteral("Изменился исходный разговор"));
}

TEST_F(VscodeChats, ATakeoverWithConsentAddsTheRootAndTheProjectOnce)
{
    connectWithChat(chatFolder, thread("t1", chatFolder));
    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.continueVscodeChat(QStringLiteral("t1"))); }),
              QStringLiteral("Подтвердите папку этого чата на компьютере"));
    const QString projectId = KelvaroController::vscodeProjectId("t1");
    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.selectRemoteProject(projectId)); }),
              QStringLiteral("Подтвердите папку этого чата на компьютере"));
    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.selectRemoteProject(QStringLiteral("vscode-00"))); }),
              QStringLiteral("Обновите каталог чатов на компьютере"));

    test::runTask(controller.continueVscodeChat(QStringLiteral("t1"), true, chatFolder));
    EXPECT_EQ(controller.projectRoots, QStringList{chatFolder});
    ASSERT_EQ(controller.projects.size(), 1u);
    const KelvaroProject &taken = controller.projects.front();
    EXPECT_EQ(taken.id, projectId);
    EXPECT_EQ(taken.name, QStringLiteral("Чат из VS Code"));
    EXPECT_EQ(taken.directory, chatFolder);
    EXPECT_EQ(taken.threadId, QStringLiteral("t1"));
    EXPECT_EQ(controller.selectedId, projectId);
    EXPECT_EQ(controller.loadedThreadId, QStringLiteral("t1"));
    EXPECT_EQ(controller.phase, QStringLiteral("Чат VS Code открыт. Можно продолжать"));
    EXPECT_EQ(controller.vscodeChats[0].at("can_continue"), true);
    EXPECT_FALSE(controller.switchingProject);
    const Json saved = Json::parse(test::readText(profile.path() / "environment.json"));
    EXPECT_EQ(saved.at("projects").at(0).at("id"), projectId.toStdString());

    test::runTask(controller.continueVscodeChat(QStringLiteral("t1")));
    EXPECT_EQ(controller.projects.size(), 1u) << "the same chat selects its project again";
}

TEST_F(VscodeChats, AFailedTakeoverRollsBackAndLeavesTheControllerUsable)
{
    Json running = thread("t1", chatFolder, "inProgress");
    running["turns"][0]["id"] = "u-running";
    connectWithChat(chatFolder, running);
    test::runTask(controller.createProject(QStringLiteral("Свой")));
    const std::optional<QString> before = controller.selectedId;
    const std::vector<KelvaroProject> projectsBefore = controller.projects;
    controller.turnId = QStringLiteral("u-old");

    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.continueVscodeChat(QStringLiteral("t1"), true)); }),
              QStringLiteral("Чат уже занят в другом окне"));
    EXPECT_EQ(controller.selectedId, before);
    EXPECT_EQ(controller.projects.size(), projectsBefore.size());
    EXPECT_TRUE(controller.projectRoots.isEmpty());
    EXPECT_FALSE(controller.busy);
    EXPECT_EQ(controller.turnId, QStringLiteral("u-old"));
    EXPECT_FALSE(controller.uncertain);
    EXPECT_FALSE(controller.switchingProject);

    controller.turnId.reset();
    test::runTask(controller.createProject(QStringLiteral("Ещё один")));
    EXPECT_EQ(controller.projects.size(), projectsBefore.size() + 1);
    EXPECT_EQ(controller.project()->name, QStringLiteral("Ещё один"));
}

TEST_F(VscodeChats, ATakeoverNeedsAFreeAgentAndTheFolderItWasListedWith)
{
    connectWithChat(chatFolder, thread("t1", chatFolder));
    const auto failure = [&](std::optional<QString> expected = std::nullopt) {
        return test::failureMessage([&] { test::runTask(controller.continueVscodeChat(QStringLiteral("t1"), true, expected)); });
    };
    controller.busy = true;
    EXPECT_EQ(failure(), QStringLiteral("Сначала подключите свободного помощника и завершите текущую задачу"));
    controller.busy = false;
    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.continueVscodeChat(QStringLiteral("t9"))); }),
              QStringLiteral("Чат не найден в локальном каталоге VS Code"));
    EXPECT_EQ(failure(qpath(home.path() / "outside")), QStringLiteral("Исходная папка чата изменилась. Обновите список"));
    catalogue(qpath(home.path() / "root" / "gone"));
    EXPECT_EQ(failure(), QStringLiteral("Исходная папка чата изменилась. Обновите список")) << "the agent names another folder";
    EXPECT_TRUE(controller.projects.empty());
    EXPECT_TRUE(controller.projectRoots.isEmpty());
}

} // namespace
} // namespace brevanta
