#include "app/host/kelvaro_controller.h"

#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent_controller.h"
#include "tests/support/app/scripted_controller.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <string>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;

// The stand-in's actions for a request: the reply `result`.
Json vscodeReplying(const Json &result)
{
    // One action with no "when" condition, so it does not depend on the request's parameters;
    // scripts that must tell pages or threads apart spell out their actions with "when" instead.
    return Json::array({Json{{"reply", result}}});
}

// The session logs and chat folders of a test, under a CODEX_HOME of its own.
class ChatHome
{
public:
    // The "sessions" folder must exist before sessionLog() writes into it. "outside" is a sibling
    // of "root", so a chat there lies in no folder below the project root.
    ChatHome()
    {
        m_environment.set("CODEX_HOME", (m_dir.path() / "codex").string());
        fs::create_directories(m_dir.path() / "codex" / "sessions");
        fs::create_directories(m_dir.path() / "root" / "chat");
        fs::create_directories(m_dir.path() / "outside");
    }

    fs::path path() const { return m_dir.path(); }

    // A session log of `id` whose last task record is `last`.
    std::string sessionLog(const std::string &id, const char *last = "task_complete") const
    {
        // The path follows from the id alone: "t1" gives codex/sessions/rollout-t1.jsonl, so
        // repeated calls for one id name the same file.
        const fs::path log = m_dir.path() / "codex" / "sessions" / ("rollout-" + id + ".jsonl");
        // The raw string stops right after the opening quote of the inner type, where `last` is
        // spliced in. By default the line reads
        // {"type":"event_msg","payload":{"type":"task_complete"}}.
        test::writeText(log, std::string(R"({"type":"event_msg","payload":{"type":")") + last + "\"}}\n");
        return log.string();
    }

    // Builds a thread with one turn holding a question and its final answer, and writes its
    // session log as a side effect, so "path" names a file that exists. `turnStatus` changes the
    // turn alone: with "inProgress" the thread still says "idle" and its log still ends in
    // "task_complete".
    Json thread(const std::string &id, const QString &cwd, const char *turnStatus = "completed") const
    {
        const Json turn{{"id", "u1"},
                        {"status", turnStatus},
                        {"items",
                         {{{"type", "userMessage"}, {"id", "i1"}, {"content", {{{"type", "text"}, {"text", "Вопрос"}}}}},
                          {{"type", "agentMessage"}, {"id", "i2"}, {"text", "Ответ"}, {"phase", "final_answer"}}}}};
        return Json{{"id", id}, {"cwd", cwd.toStdString()}, {"path", sessionLog(id)}, {"status", {{"type", "idle"}}},
                    {"turns", {turn}}};
    }

private:
    // Declared before the environment member and so destroyed after it: the folder that CODEX_HOME
    // names outlives the setting.
    test::TempDir m_dir;
    test::ScopedEnvironment m_environment;
};

// A catalogue of one chat "t1" in `folder`, as a refresh leaves it.
void showCatalogue(test::ControllerHarness &controller, const QString &folder)
{
    // Replaces the whole catalogue without asking the agent. `can_continue` starts as false so
    // that a takeover can be seen to turn it on, and `directory` is the folder a takeover is
    // checked against.
    controller.vscodeChats = {Json{{"id", "t1"}, {"project_id", KelvaroController::vscodeProjectId("t1").toStdString()},
                                   {"directory", folder.toStdString()}, {"archived", false}, {"can_continue", false},
                                   {"name", "Чат из VS Code"}}};
}

void waitForRefresh(const test::ControllerHarness &controller)
{
    // A fatal assertion in a helper returns from the helper only; the calling test goes on after a
    // timeout.
    ASSERT_TRUE(test::waitUntil([&] { return !controller.vscodeRefreshing; }));
}

// The VS Code catalogue and takeover through the controller's connection to the agent.
class VscodeChats : public test::ScriptedAgentControllerTest
{
protected:
    // Connected to an agent whose chat "t1" lies in `folder` and whose resume gives `resumed`.
    void connectWithChat(const QString &folder, const Json &resumed)
    {
        // These replies have to be in place before connectAgent(), since the refresh it sets off
        // asks at once. The list is empty on purpose: "t1" enters the catalogue by hand below.
        agent.reply(QStringLiteral("thread/read"), {{"thread", home.thread("t1", folder)}});
        agent.reply(QStringLiteral("thread/resume"), {{"thread", resumed}});
        agent.reply(QStringLiteral("thread/start"), {{"thread", {{"id", "th-new"}, {"turns", Json::array()}}}});
        agent.reply(QStringLiteral("thread/list"), {{"data", Json::array()}});
        connectAgent();
        ASSERT_TRUE(controller.connected) << controller.detail.value_or(QString()).toStdString();
        waitForRefresh(controller);
        // Comes after the wait because a refresh still running could put its own empty list over
        // this entry.
        showCatalogue(controller, folder);
    }

    // Must stay ahead of the two paths below: members are initialised in declaration order, and
    // both paths are computed from `home`.
    ChatHome home;
    const QString root = qpath(home.path() / "root");
    const QString chatFolder = qpath(home.path() / "root" / "chat");
};

// The selected project's title, read from its thread at the end of each catalogue refresh.
class CurrentTitle : public test::ScriptedAgentControllerTest
{
protected:
    CurrentTitle()
    {
        // "p1" gets a thread and an old title below, while "p2" keeps neither, so a name that
        // lands on the wrong project shows up as a title on "p2".
        for (const char *id : {"p1", "p2"}) {
            controller.projects.push_back(KelvaroProject{QString::fromLatin1(id), QStringLiteral("Проект")});
            fs::create_directories(profile.path() / "projects" / id);
        }
        controller.projects[0].threadId = QStringLiteral("th-1");
        controller.projects[0].title = QStringLiteral("Старое название");
        controller.selectedId = QStringLiteral("p1");
        // The resumed thread carries no name, so a new title can come only from thread/read. That
        // reply is left to each test, which either scripts it or holds it.
        agent.reply(QStringLiteral("thread/resume"), {{"thread", {{"id", "th-1"}, {"turns", Json::array()}}}});
        agent.reply(QStringLiteral("thread/start"), {{"thread", {{"id", "th-2"}, {"turns", Json::array()}}}});
        agent.reply(QStringLiteral("thread/list"), {{"data", Json::array()}});
    }

    // The agent's answer to a read of "th-1", which it has named.
    static Json namedThread() { return Json{{"thread", {{"id", "th-1"}, {"name", "Сайт о котах"}}}}; }

    // Counts only reads whose parameters equal this object exactly. A read of another thread, or
    // one that asks for the turns as well, is not counted as a title read.
    std::size_t titleReads() const
    {
        const std::vector<Json> reads = agent.requests(QStringLiteral("thread/read"));
        return std::size_t(std::count(reads.begin(), reads.end(), Json{{"threadId", "th-1"}, {"includeTurns", false}}));
    }

    // Reads the file on disk rather than the controller, which tells a saved title from one held
    // in memory. A project saved without a title gives an empty string.
    std::string savedTitle(std::size_t index) const
    {
        return Json::parse(test::readText(profile.path() / "environment.json")).at("projects").at(index).value("title", "");
    }
};

TEST_F(CurrentTitle, TheThreadsNameBecomesTheProjectsTitleAndIsSaved)
{
    agent.reply(QStringLiteral("thread/read"), namedThread());
    connectAgent();
    // The wait ends when the title shows in memory, and the file is checked next with no further
    // wait, so the title has to be saved by then.
    ASSERT_TRUE(test::waitUntil([&] { return controller.projects[0].title == QStringLiteral("Сайт о котах"); }));
    EXPECT_EQ(titleReads(), 1u);
    EXPECT_EQ(savedTitle(0), "Сайт о котах");
}

TEST_F(CurrentTitle, ASwitchWhileTheNameIsReadLeavesEveryTitleAndTheNextRefreshReadsAgain)
{
    // The held read stays unanswered until answerHeld(), which opens the gap in which the
    // selection changes.
    agent.hold(QStringLiteral("thread/read"));
    connectAgent();
    // The switch must not come before the request has reached the agent; otherwise no read would
    // be under way and the late answer would go untested.
    ASSERT_TRUE(test::waitUntil([&] { return titleReads() == 1; }));
    test::runTask(controller.selectProject(QStringLiteral("p2")));
    agent.answerHeld(namedThread());
    // Lets the late answer be handled before the titles are compared. Without it, unchanged titles
    // would only show that nothing had happened yet.
    EXPECT_TRUE(test::settlePendingWork());
    EXPECT_EQ(controller.projects[0].title, QStringLiteral("Старое название"));
    EXPECT_EQ(controller.projects[1].title.value_or(QString()), QString());
    EXPECT_EQ(savedTitle(0), "Старое название");

    // The read that came too late no longer counts as running.
    test::runTask(controller.selectProject(QStringLiteral("p1")));
    agent.reply(QStringLiteral("thread/read"), namedThread());
    test::runTask(controller.refreshVscodeChats());
    ASSERT_TRUE(test::waitUntil([&] { return controller.projects[0].title == QStringLiteral("Сайт о котах"); }));
    // One is the held read whose answer came too late, the other belongs to the refresh just made.
    EXPECT_EQ(titleReads(), 2u);
    EXPECT_EQ(savedTitle(0), "Сайт о котах");
}

// The catalogue work of a private agent child process: every thread read, and the listing of a
// disconnected controller.
class PrivateReaderVscodeChats : public test::ScriptedControllerTest
{
protected:
    PrivateReaderVscodeChats() { controller.codexBinary = test::fakeAppServerExecutable(); }

    ChatHome home;
    const QString root = qpath(home.path() / "root");
    const QString chatFolder = qpath(home.path() / "root" / "chat");
};

// Two passes are made, one for open chats and one for archived ones. The first takes two pages,
// linked by the cursor "c1". Five records come in and three entries remain: "t1" is listed in both
// passes but kept once, as not archived, "t3" lies in the excluded folder and is dropped, and "t2"
// and "t4" stay.
TEST_F(PrivateReaderVscodeChats, TheConnectedRefreshPagesBothPassesAndReadsThreadsWithoutAPreview)
{
    controller.projectRoots = {root};
    controller.excludedFolders = {qpath(home.path() / "outside")};
    // Ten characters over the limit: the catalogue keeps the first 120 of these 130.
    const std::string longName(130, 'x');
    // With no name, the preview becomes the entry's name, and the thread is not read.
    const Json first{{"id", "t1"}, {"cwd", chatFolder.toStdString()}, {"name", nullptr}, {"preview", "Первый"}, {"updatedAt", 11}};
    // The missing preview is what makes the refresh read this thread.
    const Json second{{"id", "t2"}, {"cwd", chatFolder.toStdString()}, {"name", longName}, {"preview", nullptr}};
    const Json hidden{{"id", "t3"}, {"cwd", qpath(home.path() / "outside" / "x").toStdString()}, {"preview", "p"}};
    // "outside-notes" begins with the same text as the excluded "outside" but is another folder.
    // Comparing paths as plain strings would wrongly drop it.
    const Json sibling{{"id", "t4"}, {"cwd", qpath(home.path() / "outside-notes").toStdString()}, {"preview", "p"}};
    script({{"thread/list",
             {{{"when", {{"archived", false}, {"cursor", nullptr}}}, {"reply", {{"data", {first}}, {"nextCursor", "c1"}}}},
              {{"when", {{"archived", false}, {"cursor", "c1"}}}, {"reply", {{"data", {second}}, {"nextCursor", nullptr}}}},
              {{"when", {{"archived", true}}}, {"reply", {{"data", {first, hidden, sibling}}, {"nextCursor", nullptr}}}}}},
            {"thread/read", vscodeReplying({{"thread", home.thread("t2", chatFolder)}})}});
    connectAgent();
    waitForRefresh(controller);

    EXPECT_EQ(controller.vscodeError, std::nullopt);
    ASSERT_TRUE(controller.vscodeCheckedAt);
    EXPECT_TRUE(controller.vscodeCheckedAt->endsWith(QLatin1Char('Z')));
    ASSERT_EQ(controller.vscodeChats.size(), 3u) << Json(controller.vscodeChats).dump();
    // The whole entry is compared. As "t1" had a preview and was not read, its status stays
    // "unknown" and its messages are empty.
    EXPECT_EQ(controller.vscodeChats[0],
              (Json{{"id", "t1"}, {"project_id", KelvaroController::vscodeProjectId("t1").toStdString()},
                    {"directory", chatFolder.toStdString()}, {"archived", false}, {"can_continue", true}, {"name", "Первый"},
                    {"updated_at", 11}, {"status", "unknown"}, {"status_label", "Текущее выполнение в VS Code неизвестно"},
                    {"messages", Json::array()}}));
    // "t2" was read, so it has the status of its last turn and its messages reduced to role and
    // text, with the phase kept for the assistant's answer.
    const Json &read = controller.vscodeChats[1];
    EXPECT_EQ(read.at("name"), std::string(120, 'x'));
    EXPECT_EQ(read.at("last_turn_status"), "completed");
    EXPECT_EQ(read.at("messages"), (Json{{{"role", "user"}, {"text", "Вопрос"}},
                                         {{"role", "assistant"}, {"text", "Ответ"}, {"phase", "final_answer"}}}));
    EXPECT_EQ(controller.vscodeChats[2].at("id"), "t4") << "a sibling of an excluded folder stays";
    EXPECT_EQ(controller.vscodeChats[2].at("archived"), true);
    // The project id is "vscode-" followed by the 64 hex digits of the SHA-256 of the thread id.
    // It depends on nothing else, so the same chat leads to the same project each time.
    EXPECT_EQ(KelvaroController::vscodeProjectId("t1"),
              QStringLiteral("vscode-") + QString::fromLatin1(QCryptographicHash::hash("t1", QCryptographicHash::Sha256).toHex()));
}

TEST_F(PrivateReaderVscodeChats, ARefreshReadsAtMostTwelveThreads)
{
    Json records = Json::array();
    Json reads = Json::array();
    for (int number = 1; number <= 13; ++number) {
        const std::string id = "t" + std::to_string(number);
        // A null preview makes each of the 13 chats a candidate for reading, so only the limit can
        // stop the last one.
        records.push_back(Json{{"id", id}, {"cwd", chatFolder.toStdString()}, {"preview", nullptr}});
        // The reply is matched by thread id, so each read gets back the thread it asked for and
        // not a neighbour's.
        reads.push_back(Json{{"when", {{"threadId", id}}}, {"reply", {{"thread", home.thread(id, chatFolder)}}}});
    }
    // The same 13 records answer both the open and the archived pass. The catalogue still has 13
    // entries, not 26, because a repeated id is kept once.
    script({{"thread/list", vscodeReplying({{"data", records}, {"nextCursor", nullptr}})}, {"thread/read", reads}});
    connectAgent();
    // Each read starts a private agent of its own: twelve of them take a while on a busy machine.
    ASSERT_TRUE(test::waitUntil([&] { return !controller.vscodeRefreshing; }, std::chrono::minutes(1)));
    ASSERT_EQ(controller.vscodeChats.size(), 13u) << controller.vscodeError.value_or(QString()).toStdString();
    EXPECT_EQ(requestsReceived(QStringLiteral("thread/read")).size(), 12u);
    for (std::size_t index = 0; index < 12; ++index)
        EXPECT_EQ(controller.vscodeChats[index].at("last_turn_status"), "completed") << index;
    // Index 12 is "t13", the one past the limit. It stays listed without a turn status, and
    // without a read error too: being skipped is not a failure.
    EXPECT_FALSE(controller.vscodeChats[12].contains("last_turn_status"));
    EXPECT_FALSE(controller.vscodeChats[12].contains("read_error"));
}

TEST_F(VscodeChats, AFailedRefreshKeepsTheOldCatalogue)
{
    const Json old = Json::array({Json{{"id", "old"}}});
    // Has to be set before connecting, because the refresh that follows is the one that must leave
    // it alone.
    controller.vscodeChats = old;
    // Every page names "same" as the next cursor. The second page thus points back to itself, and
    // the refresh gives up after two requests instead of going round for ever.
    agent.reply(QStringLiteral("thread/list"), {{"data", Json::array()}, {"nextCursor", "same"}});
    connectAgent();
    waitForRefresh(controller);
    EXPECT_EQ(controller.vscodeError, QStringLiteral("Не удалось обновить чаты VS Code"));
    EXPECT_EQ(Json(controller.vscodeChats), old);
    EXPECT_EQ(agent.requests(QStringLiteral("thread/list")).size(), 2u) << "the second page repeats the cursor";
}

TEST_F(PrivateReaderVscodeChats, OfflineTheCatalogueComesFromAPrivateAgentAndALateResultIsDropped)
{
    // The record has neither a name nor a preview key, unlike the null previews used elsewhere,
    // and its entry ends up with an empty name.
    script({{"thread/list", vscodeReplying({{"data", {{{"id", "t1"}, {"cwd", chatFolder.toStdString()}}}}})}});
    test::runTask(controller.refreshVscodeChats());
    // Listing through a private child does not count as connecting.
    EXPECT_FALSE(controller.connected);
    ASSERT_EQ(controller.vscodeChats.size(), 1u);
    EXPECT_EQ(controller.vscodeChats[0].at("name"), "") << "the private listing gives an empty preview";
    const std::vector<Json> sent = requestsReceived();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].at("method"), "initialize");

    // Emptied so that a result wrongly accepted after the disconnect would be visible.
    controller.vscodeChats.clear();
    // Started but not yet awaited, so disconnect() falls between its start and its end. The result
    // is then discarded quietly: no entries and no error text.
    auto refreshing = controller.refreshVscodeChats();
    controller.disconnect();
    test::runTask(std::move(refreshing));
    EXPECT_TRUE(controller.vscodeChats.empty());
    EXPECT_EQ(controller.vscodeError, std::nullopt);
}

TEST_F(PrivateReaderVscodeChats, ReadingAThreadChecksItsIdAndFolder)
{
    // The chat has to be in the catalogue first: an id that is not listed, such as "t9" below, is
    // refused.
    showCatalogue(controller, chatFolder);
    script({{"thread/read", vscodeReplying({{"thread", home.thread("t1", chatFolder)}})}});
    EXPECT_EQ(test::runTask(controller.readVscodeThread(QStringLiteral("t1"))).at("turns").size(), 1u);

    // Gives the text of the error the read ends with. `expected` stands for the record the caller
    // believes it is reading.
    const auto failure = [&](const QString &id, std::optional<Json> expected = std::nullopt) {
        return test::failureMessage([&] { test::runTask(controller.readVscodeThread(id, expected)); });
    };
    EXPECT_EQ(failure(QStringLiteral("t9")), QStringLiteral("Исходный чат недоступен"));
    // The expected record carries the same id, yet the read is refused, so the form of the id is
    // checked too and not just its agreement with the record.
    EXPECT_EQ(failure(QStringLiteral("t/1"), Json{{"id", "t/1"}}), QStringLiteral("Исходный чат недоступен"));
    // The agent's thread lies in `chatFolder`, so the expected folder "/elsewhere" no longer fits.
    EXPECT_EQ(failure(QStringLiteral("t1"), Json{{"id", "t1"}, {"cwd", "/elsewhere"}}),
              QStringLiteral("Изменились аккаунт или исходный разговор"));
    // Here the agent answers a request for "t1" with thread "t2", which gives a different text
    // from a changed folder.
    script({{"thread/read", vscodeReplying({{"thread", home.thread("t2", chatFolder)}})}});
    EXPECT_EQ(failure(QStringLiteral("t1")), QStringLiteral("Изменился исходный разговор"));
}

TEST_F(VscodeChats, ATakeoverWithConsentAddsTheRootAndTheProjectOnce)
{
    connectWithChat(chatFolder, home.thread("t1", chatFolder));
    // Neither of these two routes may open the chat without consent: not the direct takeover, and
    // not selecting its project id remotely.
    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.continueVscodeChat(QStringLiteral("t1"))); }),
              QStringLiteral("Подтвердите папку этого чата на компьютере"));
    const QString projectId = KelvaroController::vscodeProjectId("t1");
    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.selectRemoteProject(projectId)); }),
              QStringLiteral("Подтвердите папку этого чата на компьютере"));
    // This id belongs to no chat in the catalogue, so the answer is to refresh the catalogue
    // rather than to confirm a folder.
    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.selectRemoteProject(QStringLiteral("vscode-00"))); }),
              QStringLiteral("Обновите каталог чатов на компьютере"));

    test::runTask(controller.continueVscodeChat(QStringLiteral("t1"), true, chatFolder));
    // The root added is the chat's own folder, not the wider `root` above it.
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
    // showCatalogue() had set this to false; the takeover updates the entry in place.
    EXPECT_EQ(controller.vscodeChats[0].at("can_continue"), true);
    EXPECT_FALSE(controller.switchingProject);
    const Json saved = Json::parse(test::readText(profile.path() / "environment.json"));
    EXPECT_EQ(saved.at("projects").at(0).at("id"), projectId.toStdString());

    // No consent is passed this time: the project exists already and is simply selected again.
    test::runTask(controller.continueVscodeChat(QStringLiteral("t1")));
    EXPECT_EQ(controller.projects.size(), 1u) << "the same chat selects its project again";
}

// The chat, once taken over, goes on in VS Code from another folder: taking it over again is
// refused before anything is added, and the project it had keeps its messages, on disk too.
TEST_F(VscodeChats, ATakeoverOfAChatMovedToAnotherFolderKeepsItsProject)
{
    connectWithChat(chatFolder, home.thread("t1", chatFolder));
    test::runTask(controller.continueVscodeChat(QStringLiteral("t1"), true, chatFolder));
    ASSERT_EQ(controller.projects.size(), 1u);
    // Gives the project something to lose, in memory and, after save(), on disk.
    controller.projects.front().messages.push_back(Json{{"role", "user"}, {"text", "Первый вопрос"}});
    const JsonArray messages = controller.projects.front().messages;
    test::runTask(controller.save());

    const QString moved = qpath(home.path() / "outside");
    // Read, resume and catalogue now agree on the new folder, and consent names it too. Only the
    // folder stored in the existing project disagrees, so that must be the reason for the refusal.
    agent.reply(QStringLiteral("thread/read"), {{"thread", home.thread("t1", moved)}});
    agent.reply(QStringLiteral("thread/resume"), {{"thread", home.thread("t1", moved)}});
    showCatalogue(controller, moved);
    // Records the highest number of projects at any `changed` signal. A project added and then
    // rolled back would leave 2 here, though the final count would be 1.
    std::size_t mostProjects = 0;
    // Declared after the counter and so destroyed first, which cuts the connection before the
    // captured variable goes away.
    QObject watcher;
    QObject::connect(&controller, &KelvaroController::changed, &watcher,
                     [&] { mostProjects = std::max(mostProjects, controller.projects.size()); });
    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.continueVscodeChat(QStringLiteral("t1"), true, moved)); }),
              QStringLiteral("Исходная привязка чата изменилась"));

    // The counter starts at 0, so a value of 1 also shows that the signal was emitted at least
    // once.
    EXPECT_EQ(mostProjects, 1u) << "no second project is added, even for a while";
    ASSERT_EQ(controller.projects.size(), 1u);
    EXPECT_EQ(controller.projects.front().directory, chatFolder);
    EXPECT_EQ(controller.projects.front().messages, messages);
    EXPECT_EQ(controller.projectRoots, QStringList{chatFolder});
    EXPECT_EQ(controller.selectedId, KelvaroController::vscodeProjectId("t1"));
    EXPECT_FALSE(controller.switchingProject);
    // Saved again so that the file reflects the state in memory after the refusal, not just the
    // save made before it.
    test::runTask(controller.save());
    const Json saved = Json::parse(test::readText(profile.path() / "environment.json"));
    ASSERT_EQ(saved.at("projects").size(), 1u);
    EXPECT_EQ(saved.at("projects").at(0).at("directory"), chatFolder.toStdString());
    EXPECT_EQ(saved.at("projects").at(0).at("messages"), Json(messages));
}

TEST_F(VscodeChats, AFailedTakeoverRollsBackAndLeavesTheControllerUsable)
{
    // Only the resumed thread has a running turn. The thread/read reply still shows a completed
    // one, so the chat looks free until the resume, when the takeover is already under way and has
    // to be undone.
    Json running = home.thread("t1", chatFolder, "inProgress");
    running["turns"][0]["id"] = "u-running";
    connectWithChat(chatFolder, running);
    test::runTask(controller.createProject(QStringLiteral("Свой")));
    const std::optional<QString> before = controller.selectedId;
    const std::vector<KelvaroProject> projectsBefore = controller.projects;
    // A marker from earlier: after the rollback the controller must hold this id again, not
    // "u-running" from the refused chat.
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

    // The marker was set by hand, so it is removed by hand before the controller is used further.
    controller.turnId.reset();
    test::runTask(controller.createProject(QStringLiteral("Ещё один")));
    EXPECT_EQ(controller.projects.size(), projectsBefore.size() + 1);
    EXPECT_EQ(controller.project()->name, QStringLiteral("Ещё один"));
}

TEST_F(VscodeChats, ATakeoverOfAFolderThatCannotServeOrOfAChangedAgentRollsBack)
{
    connectWithChat(chatFolder, home.thread("t1", chatFolder));
    // The link leads to a folder that would be accepted under its own path, so the refusal is due
    // to the link itself.
    fs::create_directory_symlink(home.path() / "root" / "chat", home.path() / "root" / "link");
    const QString readsChanged = QStringLiteral("Подключение или аккаунт изменились");
    const struct
    {
        const char *name;
        QString folder;
        // Runs after the common setup of each pass, so a case can replace a reply or change the
        // controller just before the takeover.
        std::function<void()> arrange;
        QString text;
    } cases[] = {
        {"missing", qpath(home.path() / "root" / "gone"), [] {}, QStringLiteral("Папка исходного чата недоступна на этом компьютере")},
        {"a link", qpath(home.path() / "root" / "link"), [] {}, QStringLiteral("Эту папку нельзя подключить")},
        {"the filesystem root", QStringLiteral("/"), [] {}, QStringLiteral("Эту папку нельзя подключить")},
        {"excluded", chatFolder, [this] { controller.excludedFolders = {chatFolder}; }, QStringLiteral("Эту папку нельзя подключить")},
        {"an account to confirm meanwhile", chatFolder,
         [this] {
             // The state changes while the agent is answering, after the takeover has begun. A
             // check made only at the start would miss it; the controller has to look again once
             // the read returns.
             agent.answer(QStringLiteral("thread/read"), [this](const Json &) {
                 controller.confirmationRequired = true;
                 return JsonObject{{"thread", home.thread("t1", chatFolder)}};
             });
         },
         readsChanged},
        {"signed out meanwhile", chatFolder,
         [this] {
             agent.answer(QStringLiteral("thread/read"), [this](const Json &) {
                 controller.authenticated = false;
                 return JsonObject{{"thread", home.thread("t1", chatFolder)}};
             });
         },
         readsChanged},
        {"the agent resumes another thread", chatFolder,
         [this] { agent.reply(QStringLiteral("thread/resume"), {{"thread", home.thread("t2", chatFolder)}}); },
         QStringLiteral("Codex вернул другой исходный разговор")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass scripts thread/read afresh, so an answer that changes the controller does not
        // reach the next case. The thread/resume reply is not restored, so the case that replaces
        // it has to stay last.
        agent.reply(QStringLiteral("thread/read"), {{"thread", home.thread("t1", c.folder)}});
        showCatalogue(controller, c.folder);
        c.arrange();
        EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.continueVscodeChat(QStringLiteral("t1"), true, c.folder)); }),
                  c.text);
        // An empty state is also what the next case starts from; a leftover project or root would
        // change its outcome.
        EXPECT_TRUE(controller.projects.empty());
        EXPECT_TRUE(controller.projectRoots.isEmpty());
        EXPECT_EQ(controller.selectedId, std::nullopt);
        EXPECT_FALSE(controller.switchingProject);
        // Undoes what `arrange` or an answer may have changed, so that the next case fails for its
        // own reason.
        controller.excludedFolders.clear();
        controller.confirmationRequired = false;
        controller.authenticated = true;
    }
}

TEST_F(VscodeChats, ATakenOverChatWhoseThreadChangedIsNotSentTo)
{
    connectWithChat(chatFolder, home.thread("t1", chatFolder));
    test::runTask(controller.continueVscodeChat(QStringLiteral("t1"), true, chatFolder));
    ASSERT_EQ(controller.loadedThreadId, QStringLiteral("t1"));
    const Json moved = home.thread("t1", qpath(home.path() / "outside"));
    // Each case spoils one reply: the folder in the read, the id in the resume, or the resumed
    // thread itself, which is empty. The other reply stays correct, so the expected text shows
    // which check refused.
    const struct
    {
        const char *name;
        Json read;
        Json resumed;
        QString detail;
    } cases[] = {
        {"another folder", moved, home.thread("t1", chatFolder), QStringLiteral("Неверные данные: Исходная привязка чата изменилась")},
        {"another thread", home.thread("t1", chatFolder), home.thread("t2", chatFolder),
         QStringLiteral("Неверные данные: Codex вернул другой исходный разговор")},
        {"no thread", home.thread("t1", chatFolder), Json::object(), QStringLiteral("Codex не вернул разговор")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The thread is loaded again before the send, as after a sign-in.
        controller.loadedThreadId.reset();
        agent.reply(QStringLiteral("thread/read"), {{"thread", c.read}});
        agent.reply(QStringLiteral("thread/resume"), {{"thread", c.resumed}});
        // The result is true although the task did not start; the failure shows in `detail` and
        // `phase`.
        EXPECT_TRUE(test::runTask(controller.send(QStringLiteral("Продолжай"))));
        EXPECT_EQ(controller.detail, c.detail);
        EXPECT_EQ(controller.phase, QStringLiteral("Задача не началась"));
        EXPECT_FALSE(controller.busy);
        // The refusal leaves the project bound to its thread, so a later attempt still concerns
        // the same chat.
        EXPECT_EQ(controller.projects.front().threadId, QStringLiteral("t1"));
    }
    // Checked once after the loop, as the agent's record covers the three cases together.
    EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());
}

// A read that comes back after the controller was disposed of is dropped, not checked against
// the chat: the switch ends quietly and nothing more is asked of the agent.
TEST_F(VscodeChats, AChatsReadAnsweredAfterDisposalIsDropped)
{
    connectWithChat(chatFolder, home.thread("t1", chatFolder));
    test::runTask(controller.continueVscodeChat(QStringLiteral("t1"), true, chatFolder));
    const QString chatId = *controller.selectedId;
    // Moves the selection away, so that selecting the chat below is a real switch that reads its
    // thread again.
    test::runTask(controller.createProject(QStringLiteral("Другой")));
    agent.hold(QStringLiteral("thread/read"));
    // The takeover above has already read and resumed the thread, so later counts are compared
    // with these and not with zero.
    const std::size_t reads = agent.requests(QStringLiteral("thread/read")).size();
    const std::size_t resumes = agent.requests(QStringLiteral("thread/resume")).size();
    // Kept as a running task, so that the controller can be disposed of while the read is still
    // unanswered.
    QCoro::Task<> selecting = controller.selectProject(chatId);
    ASSERT_TRUE(test::waitUntil([&] { return agent.requests(QStringLiteral("thread/read")).size() > reads; }));
    // Taken from its folder meanwhile: a read still checked would refuse it.
    agent.answerHeld({{"thread", home.thread("t1", qpath(home.path() / "outside"))}});
    // Follows the answer directly: a wait in between would let the read be handled while the
    // controller is still in use.
    controller.dispose();
    // An empty text means that the task ended without an error.
    EXPECT_EQ(test::failureMessage([&] { test::runTask(std::move(selecting)); }), QString());
    EXPECT_EQ(agent.requests(QStringLiteral("thread/resume")).size(), resumes);
}

TEST_F(VscodeChats, ATakeoverNeedsAFreeAgentAndTheFolderItWasListedWith)
{
    connectWithChat(chatFolder, home.thread("t1", chatFolder));
    // Passes consent each time, so a refusal here cannot be for lack of it.
    const auto failure = [&](std::optional<QString> expected = std::nullopt) {
        return test::failureMessage([&] { test::runTask(controller.continueVscodeChat(QStringLiteral("t1"), true, expected)); });
    };
    controller.busy = true;
    EXPECT_EQ(failure(), QStringLiteral("Сначала подключите свободного помощника и завершите текущую задачу"));
    // Reset at once, as the checks below would otherwise be refused for the busy agent.
    controller.busy = false;
    // No consent is given either, yet the text is about the missing chat: the catalogue is
    // searched before consent is asked for.
    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.continueVscodeChat(QStringLiteral("t9"))); }),
              QStringLiteral("Чат не найден в локальном каталоге VS Code"));
    EXPECT_EQ(failure(qpath(home.path() / "outside")), QStringLiteral("Исходная папка чата изменилась. Обновите список"));
    // The catalogue now names "gone" while the agent's thread still lies in `chatFolder`. No
    // expected folder is passed, so the difference is found between the catalogue and the agent.
    showCatalogue(controller, qpath(home.path() / "root" / "gone"));
    EXPECT_EQ(failure(), QStringLiteral("Исходная папка чата изменилась. Обновите список")) << "the agent names another folder";
    EXPECT_TRUE(controller.projects.empty());
    EXPECT_TRUE(controller.projectRoots.isEmpty());
}

} // namespace
} // namespace brevanta
