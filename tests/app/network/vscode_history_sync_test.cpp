#include "app/network/vscode_history_sync.h"

#include "tests/support/app/manual_clock.h"
#include "tests/support/app/recorded_relay_calls.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

const QString catalogPath = QStringLiteral("/api/vscode-history/catalog");
const QString workPath = QStringLiteral("/api/vscode-history/work");
const std::string conversation(32, 'a');
const QString conversationPath = QStringLiteral("/api/vscode-history/") + QString::fromStdString(conversation);

Json chat(const std::string &id, const Json &updatedAt = "2026-01-01")
{
    return Json{{"id", id}, {"project_id", "vscode-" + id}, {"name", "  "}, {"archived", false}, {"updated_at", updatedAt}};
}

Json message(const std::string &itemId, const std::string &text = "x")
{
    return {{"type", "agentMessage"}, {"id", itemId}, {"text", text}};
}

// A thread of `finished` messages in a completed turn and `running` ones in a turn in progress.
Json threadOf(int finished, int running)
{
    Json done = Json::array();
    for (int i = 0; i < finished; ++i)
        done.push_back(message("f" + std::to_string(i)));
    Json pending = Json::array();
    for (int i = 0; i < running; ++i)
        pending.push_back(message("p" + std::to_string(i)));
    return Json{{"id", "t1"},
                {"turns", {{{"id", "u1"}, {"status", "completed"}, {"items", done}}, {{"id", "u2"}, {"status", "inProgress"}, {"items", pending}}}}};
}

class VscodeHistoryUpload : public ::testing::Test
{
protected:
    VscodeHistoryUpload()
    {
        relay.answer = [this](const test::RecordedRelayCalls::Sent &request) { return answer(request); };
    }

    JsonObject answer(const test::RecordedRelayCalls::Sent &request)
    {
        if (request.path == catalogPath)
            return {{"protocol", catalogProtocol}, {"items", {{{"id", "t1"}, {"conversation_id", conversation}}}}};
        if (request.path == workPath)
            return {{"protocol", 1}, {"items", work}};
        if (request.path.endsWith(QStringLiteral("/begin")))
            return {{"upload", "u-1"}, {"expected", "ticket's own"}};
        if (request.path.endsWith(QStringLiteral("/batch")) && dropScopeOnBatch)
            scope.reset();
        return {};
    }

    void tick()
    {
        test::runTask(sync.tick());
        clock.advance(3s);
    }

    std::vector<test::RecordedRelayCalls::Sent> finishes() const { return relay.sentTo(conversationPath + QStringLiteral("/finish")); }

    test::ManualClock clock;
    test::RecordedRelayCalls relay;
    std::optional<QString> scope = QStringLiteral("base|net|dev");
    JsonArray chats{chat("t1")};
    Json thread = threadOf(2, 0);
    Json work = Json::array({{{"conversation_id", conversation}, {"generation", 3}, {"thread_id", "t1"}}});
    int catalogProtocol = 1;
    bool dropScopeOnBatch = false;
    int changes = 0;
    VscodeHistorySync sync{{relay.call(), [this] { return scope; }, [this]() -> const JsonArray & { return chats; },
                            [this](const Json &threadId, const Json &conversationId) {
                                for (Json &entry : chats) {
                                    if (entry.value("id", Json()) == threadId)
                                        entry["conversation_id"] = conversationId;
                                }
                            },
                            [this](QString) -> QCoro::Task<Json> { co_return Json(thread); }, [] {},
                            []() -> QCoro::Task<> { co_return; }, [this] { ++changes; }},
                           clock};
};

TEST_F(VscodeHistoryUpload, TheCatalogGoesInChunksOfAHundredOnlyWhenItChanged)
{
    chats.clear();
    for (int i = 0; i < 250; ++i)
        chats.push_back(chat("c" + std::to_string(i)));
    chats.push_back(chat("t1"));
    work = Json::array();
    tick();
    const auto sent = relay.sentTo(catalogPath);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].body.at("items").size(), 51u);
    EXPECT_EQ(sent[0].body.at("items")[0],
              (Json{{"thread_id", "c0"}, {"project_id", "vscode-c0"}, {"title", "Чат VS Code"}, {"archived", false}, {"native_revision", "2026-01-01"}}));
    EXPECT_EQ(chats.back().at("conversation_id"), conversation) << "the relay's id travels with the chat";

    tick();
    EXPECT_EQ(relay.sentTo(catalogPath).size(), 3u) << "an unchanged list is not sent again";
    chats[0]["updated_at"] = 42;
    tick();
    EXPECT_EQ(relay.sentTo(catalogPath).size(), 6u) << "one changed chat sends every chunk";
}

TEST_F(VscodeHistoryUpload, AWrongCatalogProtocolFailsThePassAndIsRetried)
{
    catalogProtocol = 2;
    tick();
    EXPECT_TRUE(relay.sentTo(workPath).empty());
    EXPECT_EQ(changes, 1);
    catalogProtocol = 1;
    tick();
    EXPECT_EQ(relay.sentTo(catalogPath).size(), 2u) << "the catalog was not recorded as sent";
}

TEST_F(VscodeHistoryUpload, PassesDoNotStartWithin3Seconds)
{
    test::runTask(sync.tick());
    clock.advance(2s);
    test::runTask(sync.tick());
    EXPECT_EQ(relay.sentTo(workPath).size(), 1u);
    clock.advance(1s);
    test::runTask(sync.tick());
    EXPECT_EQ(relay.sentTo(workPath).size(), 2u);
}

TEST_F(VscodeHistoryUpload, FinishedAndPendingMessagesGoInTheirOwnBatchesBehindTheTicket)
{
    thread = threadOf(41, 3);
    tick();
    const auto batches = relay.sentTo(conversationPath + QStringLiteral("/batch"));
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].body.begin().key(), "upload") << "the ticket's keys come first";
    EXPECT_EQ(batches[0].body.at("messages").size(), 40u);
    EXPECT_EQ(batches[1].body.at("offset"), 40);
    EXPECT_EQ(batches[1].body.at("pending"), false);
    EXPECT_EQ(batches[2].body.at("offset"), 0);
    EXPECT_EQ(batches[2].body.at("pending"), true);
    EXPECT_EQ(batches[2].body.at("messages").size(), 3u);
    ASSERT_EQ(finishes().size(), 1u);
    EXPECT_EQ(finishes()[0].body, (Json{{"upload", "u-1"}, {"expected", 44}}));
    EXPECT_EQ(relay.sentTo(conversationPath + QStringLiteral("/begin"))[0].body, (Json{{"generation", 3}}));
}

TEST_F(VscodeHistoryUpload, WorkItemsAreCheckedAndAFailedConversationIsReported)
{
    const Json upper{{"conversation_id", std::string(31, 'a') + "A"}, {"generation", 1}, {"thread_id", "t1"}};
    const Json shortId{{"conversation_id", std::string(31, 'a')}, {"generation", 1}, {"thread_id", "t1"}};
    const Json lineFed{{"conversation_id", conversation + "\n"}, {"generation", 1}, {"thread_id", "t1"}};
    const Json gone{{"conversation_id", conversation}, {"generation", 1}, {"thread_id", "t9"}};
    work = Json::array({upper, shortId, lineFed, gone, work[0]});
    // One turn id both finished and running gives one item id twice.
    thread = threadOf(1, 1);
    thread["turns"][1]["id"] = "u1";
    thread["turns"][1]["items"][0]["id"] = "f0";
    tick();
    ASSERT_EQ(finishes().size(), 2u) << "the malformed items sent nothing";
    EXPECT_EQ(finishes()[0].body, (Json{{"upload", "u-1"}, {"expected", 0}, {"failed", true}}))
        << "a chat no longer listed is finished as failed and the pass goes on";
    EXPECT_EQ(finishes()[1].body, (Json{{"upload", "u-1"}, {"expected", 2}, {"failed", true}}))
        << "two messages with one item id";
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(relay.sentTo(conversationPath + QStringLiteral("/batch")).empty());
}

TEST_F(VscodeHistoryUpload, AnOversizeMessageFailsItsConversation)
{
    thread = threadOf(0, 0);
    thread["turns"][0]["items"] = {message("f0", std::string(1'048'577, 'x'))};
    tick();
    ASSERT_EQ(finishes().size(), 1u);
    EXPECT_EQ(finishes()[0].body.at("failed"), true);
    EXPECT_EQ(finishes()[0].body.at("expected"), 1);
}

TEST_F(VscodeHistoryUpload, ALostScopeStopsThePassWithoutAnotherRequest)
{
    thread = threadOf(41, 0);
    dropScopeOnBatch = true;
    tick();
    EXPECT_EQ(relay.sentTo(conversationPath + QStringLiteral("/batch")).size(), 1u);
    EXPECT_TRUE(finishes().empty());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(sync.running());
    tick();
    EXPECT_EQ(relay.sent.size(), 4u) << "without a scope no pass starts";
}

} // namespace
} // namespace brevanta
