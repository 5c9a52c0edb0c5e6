#include "app/host/native_history_reader.h"

#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;

// An agent whose thread/list pages come from `page` (archived flag, cursor or "" for the first).
struct ScriptedListing
{
    std::function<Json(bool archived, const std::string &cursor)> page;
    std::vector<Json> requests;

    AgentRequest request()
    {
        return [this](QString method, JsonObject params) -> QCoro::Task<JsonObject> {
            EXPECT_EQ(method, QStringLiteral("thread/list"));
            const Json sent(params);
            requests.push_back(sent);
            const Json answer = page(sent.at("archived").get<bool>(), sent.value("cursor", std::string()));
            co_return jsonAs<JsonObject>(answer).value_or(JsonObject{});
        };
    }
};

Json record(const char *id, const char *cwd = "/work/a")
{
    return Json{{"id", id}, {"cwd", cwd}, {"name", nullptr}, {"preview", "привет"}, {"updatedAt", 17}};
}

QString listingFailure(ScriptedListing &listing)
{
    return test::failureMessage([&] { test::runTask(listVscodeThreads(listing.request())); });
}

TEST(VscodeThreadListing, BothPassesArePagedAndAThreadIsListedOnceAsActive)
{
    ScriptedListing listing;
    listing.page = [](bool archived, const std::string &cursor) -> Json {
        if (archived)
            return Json{{"data", {record("t2"), record("t3"), "not a map", Json{{"id", 5}}}}, {"nextCursor", nullptr}};
        if (cursor.empty())
            return Json{{"data", {record("t1")}}, {"nextCursor", "c1"}};
        return Json{{"data", {record("t2")}}};
    };
    const JsonArray records = test::runTask(listVscodeThreads(listing.request()));

    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].at("id"), "t1");
    EXPECT_EQ(records[1].at("id"), "t2");
    EXPECT_EQ(records[1].at("_archived"), false) << "the active pass saw it first";
    EXPECT_EQ(records[2].at("id"), "t3");
    EXPECT_EQ(records[2].at("_archived"), true);
    EXPECT_EQ(records[2].at("updatedAt"), 17);
    ASSERT_EQ(listing.requests.size(), 3u);
    EXPECT_EQ(listing.requests[0], (Json{{"limit", 100}, {"sourceKinds", {"vscode"}}, {"archived", false}}));
    EXPECT_EQ(listing.requests[1].at("cursor"), "c1");
    EXPECT_FALSE(listing.requests[2].contains("cursor")) << "each pass starts without a cursor";
}

TEST(VscodeThreadListing, ACursorRepeatedWithinAPassFailsButNotAcrossPasses)
{
    ScriptedListing listing;
    // Pages answer "a", then "b", then "a" again.
    listing.page = [](bool archived, const std::string &cursor) -> Json {
        const std::string next = cursor.empty() ? "a" : cursor == "a" ? "b" : "a";
        return Json{{"data", Json::array()}, {"nextCursor", archived ? Json() : Json(next)}};
    };
    EXPECT_EQ(listingFailure(listing), QStringLiteral("Неверная страница каталога"));
    EXPECT_EQ(listing.requests.size(), 3u);

    ScriptedListing sameInBoth;
    sameInBoth.page = [](bool, const std::string &cursor) -> Json {
        return Json{{"data", Json::array()}, {"nextCursor", cursor.empty() ? Json("a") : Json()}};
    };
    EXPECT_NO_THROW(test::runTask(listVscodeThreads(sameInBoth.request())));
    EXPECT_EQ(sameInBoth.requests.size(), 4u);
}

TEST(VscodeThreadListing, APassTakesAThousandCursorsAndNoMore)
{
    for (const int cursors : {1000, 1001}) {
        SCOPED_TRACE(cursors);
        ScriptedListing listing;
        listing.page = [cursors](bool archived, const std::string &cursor) -> Json {
            const int index = cursor.empty() ? 0 : std::stoi(cursor);
            const bool more = !archived && index < cursors;
            return Json{{"data", {record(("t" + std::to_string(index)).c_str())}},
                        {"nextCursor", more ? Json(std::to_string(index + 1)) : Json()}};
        };
        const QString failure = listingFailure(listing);
        EXPECT_EQ(failure, cursors > 1000 ? QStringLiteral("Неверная страница каталога") : QString());
    }
}

TEST(VscodeThreadListing, APageWithoutADataListFails)
{
    for (const Json &page : {Json{{"nextCursor", nullptr}}, Json{{"data", {{"id", "t1"}}}}}) {
        ScriptedListing listing;
        listing.page = [page](bool, const std::string &) { return page; };
        EXPECT_EQ(listingFailure(listing), QStringLiteral("Каталог Codex недоступен")) << page.dump();
    }
}

TEST(SessionLogEvents, AnUnopenedLogIsNamedInRussian)
{
    const test::TempDir folder;
    const QString missing = test::qpath(folder.path() / "rollout.jsonl");
    EXPECT_EQ(test::failureMessage([&] { lastTaskEventIn(missing); }),
              QStringLiteral("Не удалось открыть %1: файл не найден").arg(missing));
}

TEST(VisibleThread, OnlyMessagesRemainAndAStartedTaskMarksTheLastTurn)
{
    const Json thread{
        {"id", "t1"},
        {"cwd", "/work/a"},
        {"status", {{"type", "idle"}}},
        {"path", "/secret"},
        {"turns",
         {{{"id", "u1"},
           {"status", "completed"},
           {"items",
            {{{"type", "userMessage"},
              {"id", "i1"},
              {"content", {{{"type", "text"}, {"text", "Сделай"}, {"text_elements", Json::array()}}, {{"type", "image"}, {"url", "x"}}}}},
             {{"type", "reasoning"}, {"id", "i2"}},
             {{"type", "agentMessage"}, {"id", "i3"}, {"text", "Готово"}, {"phase", "final_answer"}, {"memo", 1}}}}},
          "not a turn",
          {{"id", "u2"}, {"status", "completed"}, {"items", Json::array()}}}},
    };
    const Json idle = visibleThread(thread, "task_complete");
    EXPECT_EQ(idle, (Json{{"id", "t1"},
                          {"cwd", "/work/a"},
                          {"status", {{"type", "idle"}}},
                          {"turns",
                           {{{"id", "u1"},
                             {"status", "completed"},
                             {"items",
                              {{{"id", "i1"}, {"type", "userMessage"}, {"content", {{{"type", "text"}, {"text", "Сделай"}}}}},
                               {{"id", "i3"}, {"type", "agentMessage"}, {"text", "Готово"}, {"phase", "final_answer"}}}}},
                            {{"id", "u2"}, {"status", "completed"}, {"items", Json::array()}}}}}));
    const Json running = visibleThread(thread, "task_started");
    EXPECT_EQ(running.at("turns").at(0).at("status"), "completed");
    EXPECT_EQ(running.at("turns").at(1).at("status"), "inProgress");
}

// The readers against the scripted stand-in for the agent, each with its private agent.
class NativeReaders : public ::testing::Test
{
protected:
    NativeReaders()
    {
        environment.set("FAKE_APP_SERVER_LOG", (dir.path() / "agent.log").string());
        environment.set("CODEX_HOME", (dir.path() / "codex").string());
        fs::create_directories(dir.path() / "codex" / "sessions" / "2026");
        fs::create_directories(dir.path() / "work");
    }
    void TearDown() override { test::waitForChildProcessesToEnd(); }

    void script(const Json &actions) { environment.set("FAKE_APP_SERVER_SCRIPT", plainJson(actions)); }

    // A session log of thread "t1" whose task records end with `last`.
    fs::path sessionLog(const char *last, const fs::path &folder = {})
    {
        const fs::path log = (folder.empty() ? dir.path() / "codex" / "sessions" / "2026" : folder) / "rollout-1-t1.jsonl";
        test::writeText(log, std::string(R"({"type":"session_meta","payload":{"id":"t1"}})") + "\n"
                                 + R"({"type":"event_msg","payload":{"type":"task_started"}})" + "\n"
                                 + R"({"type":"response_item","payload":{"type":"message","text":"task_complete"}})" + "\n"
                                 + R"({"type":"event_msg","payload":{"type":")" + last + R"("}})" + "\n");
        return log;
    }

    void scriptThread(const fs::path &log, const char *id = "t1")
    {
        const Json turns = Json::array({Json{{"id", "u1"}, {"status", "completed"}, {"items", Json::array()}}});
        script({{"thread/read", {{{"reply", {{"thread", {{"id", id}, {"cwd", "/w"}, {"path", log.string()}, {"turns", turns}}}}}}}}});
    }

    Json readThread()
    {
        return test::runTask(readNativeVisibleThread(test::fakeAppServerExecutable(), qpath(dir.path() / "work"), QStringLiteral("t1")));
    }
    QString readFailure()
    {
        return test::failureMessage([&] { readThread(); });
    }

    std::vector<Json> requests() const
    {
        std::vector<Json> found;
        std::istringstream lines(test::readText(dir.path() / "agent.log"));
        for (std::string line; std::getline(lines, line);) {
            const Json message = Json::parse(line, nullptr, false);
            if (message.is_object() && message.contains("method") && message.contains("id"))
                found.push_back(message);
        }
        return found;
    }

    test::TempDir dir;
    test::ScopedEnvironment environment;
};

TEST_F(NativeReaders, TheCatalogueKeepsItsFieldsAndLeavesOutExcludedFolders)
{
    const Json active = Json::array({
        Json{{"id", "t1"}, {"cwd", "/work/secret"}, {"preview", "a"}},
        Json{{"id", "t2"}, {"cwd", "/work/secret/inner"}},
        Json{{"id", "t3"}, {"cwd", "/work/secret-notes"}, {"name", "Заметки"}, {"preview", nullptr}, {"updatedAt", 5}, {"extra", 1}},
        Json{{"id", "t4"}},
    });
    script({{"thread/list",
             {{{"when", {{"archived", false}}}, {"reply", {{"data", active}, {"nextCursor", nullptr}}}},
              {{"when", {{"archived", true}}}, {"reply", {{"data", {{{"id", "t4"}}, {{"id", "t5"}, {"cwd", "/a"}}}}}}}}}});
    const JsonArray entries = test::runTask(readNativeHistoryCatalog(test::fakeAppServerExecutable(), qpath(dir.path() / "work"),
                                                                     {QStringLiteral("/work/secret")}));

    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (Json{{"id", "t3"}, {"cwd", "/work/secret-notes"}, {"name", "Заметки"}, {"preview", ""}, {"updatedAt", 5},
                                {"_archived", false}}));
    EXPECT_EQ(entries[1], (Json{{"id", "t4"}, {"cwd", ""}, {"name", nullptr}, {"preview", ""}, {"updatedAt", nullptr}, {"_archived", false}}));
    EXPECT_EQ(entries[2].at("id"), "t5");
    EXPECT_EQ(entries[2].at("_archived"), true);
    const std::vector<Json> sent = requests();
    ASSERT_EQ(sent.size(), 3u) << "initialize and two passes";
    EXPECT_EQ(sent[0].at("method"), "initialize");
}

TEST_F(NativeReaders, AThreadIsReducedAndItsLastTurnRunsWhileTheLogSaysSo)
{
    scriptThread(sessionLog("task_complete"));
    EXPECT_EQ(readThread().at("turns").at(0).at("status"), "completed");
    scriptThread(sessionLog("task_started"));
    const Json running = readThread();
    EXPECT_EQ(running.at("turns").at(0).at("status"), "inProgress");
    EXPECT_FALSE(running.contains("path"));
}

TEST_F(NativeReaders, TheLogMustBeTheThreadsOwnInsideTheAgentsHome)
{
    const fs::path outside = dir.path() / "elsewhere";
    fs::create_directories(outside);
    const fs::path linkedFolder = dir.path() / "codex" / "sessions" / "linked";
    fs::create_directory_symlink(dir.path() / "codex" / "sessions" / "2026", linkedFolder);
    const fs::path linkedLog = dir.path() / "codex" / "sessions" / "rollout-2-t1.jsonl";

    scriptThread(sessionLog("task_complete", outside));
    EXPECT_EQ(readFailure(), QStringLiteral("Исходный журнал вне профиля Codex"));

    const fs::path inside = sessionLog("task_complete");
    fs::create_symlink(inside, linkedLog);
    scriptThread(linkedLog);
    EXPECT_EQ(readFailure(), QStringLiteral("Исходный журнал истории недоступен")) << "the log itself is a link";

    scriptThread(linkedFolder / "rollout-1-t1.jsonl");
    EXPECT_EQ(readFailure(), QString()) << "a linked folder leading into sessions is fine";

    scriptThread(dir.path() / "codex" / "sessions" / "2026" / "rollout-1-t9.jsonl");
    EXPECT_EQ(readFailure(), QStringLiteral("Исходный журнал истории недоступен"));

    scriptThread(inside, "t2");
    EXPECT_EQ(readFailure(), QStringLiteral("Изменился исходный разговор"));
}

TEST_F(NativeReaders, AStartedTaskLineThatIsNotJsonFailsTheRead)
{
    const fs::path log = dir.path() / "codex" / "sessions" / "2026" / "rollout-1-t1.jsonl";
    test::writeText(log, "not json at all\n{\"type\":\"event_msg\",\"payload\":{\"type\":\"task_started\"}\n");
    scriptThread(log);
    EXPECT_EQ(readFailure(), QStringLiteral("Исходный журнал истории повреждён"));
}

TEST_F(NativeReaders, TheAgentFailureComesThroughAndThePrivateAgentStops)
{
    script({{"thread/read", {{{"error", {{"code", -32600}, {"message", "thread not found"}}}}}}});
    EXPECT_EQ(readFailure(), QStringLiteral("thread not found"));
    test::waitForChildProcessesToEnd();
}

} // namespace
} // namespace brevanta
