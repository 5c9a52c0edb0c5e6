#include "app/network/conversation_archive_sync.h"

#include "tests/support/app/manual_clock.h"
#include "tests/support/app/recorded_relay_calls.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
const QString archivePath = QStringLiteral("/api/conversations/archive");

// A finished turn holding one user message per text.
Json threadOf(const std::vector<std::string> &texts)
{
    Json items = Json::array();
    for (std::size_t i = 0; i < texts.size(); ++i)
        items.push_back({{"type", "userMessage"}, {"id", "i" + std::to_string(i)}, {"content", {{{"type", "text"}, {"text", texts[i]}}}}});
    return Json{{"id", "th"}, {"turns", {{{"id", "u1"}, {"status", "completed"}, {"items", items}}}}};
}

std::vector<std::string> shortTexts(std::size_t count)
{
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i)
        texts.push_back("m" + std::to_string(i));
    return texts;
}

class ConversationArchive : public ::testing::Test
{
protected:
    ConversationArchive()
    {
        relay.answer = [](const test::RecordedRelayCalls::Sent &) { return JsonObject{{"id", "a1"}}; };
    }

    ConversationArchiveSync::Conversation conversation(const QString &signature = QStringLiteral("t1|2")) const
    {
        return {QString(), QStringLiteral("gpt"), QStringLiteral("p1"), signature, QStringLiteral("base|net"), QStringLiteral("th"), QString()};
    }

    void tick(const QString &signature = QStringLiteral("t1|2")) { test::runTask(sync.tick(conversation(signature))); }

    std::vector<std::size_t> batchSizes() const
    {
        std::vector<std::size_t> sizes;
        for (const auto &request : relay.sentTo(archivePath))
            sizes.push_back(request.body.at("messages").size());
        return sizes;
    }

    test::ManualClock clock;
    test::RecordedRelayCalls relay;
    Json thread = threadOf(shortTexts(100));
    bool current = true;
    int reads = 0;
    int changes = 0;
    ConversationArchiveSync sync{{relay.call(),
                                  [this](QString) -> QCoro::Task<Json> {
                                      ++reads;
                                      co_return Json(thread);
                                  },
                                  [this] { ++changes; },
                                  [this](const QString &, const QString &, const QString &) { return current; }},
                                 clock};
};

TEST_F(ConversationArchive, AHundredMessagesGoInBatchesOfFortyInOrderWithTheBaseBody)
{
    tick();
    EXPECT_EQ(batchSizes(), (std::vector<std::size_t>{40, 40, 20}));
    const Json &first = relay.sent.front().body;
    EXPECT_EQ(first.at("project_id"), "p1");
    EXPECT_EQ(first.at("title"), "Разговор");
    EXPECT_EQ(first.at("model"), "gpt");
    EXPECT_EQ(first.at("effort"), "");
    EXPECT_EQ(first.at("messages")[0].at("text"), "m0");
    EXPECT_EQ(relay.sent.back().body.at("messages")[19].at("text"), "m99");
    EXPECT_EQ(changes, 1);
}

TEST_F(ConversationArchive, PassesAreSpacedAndAMirroredStateIsNotSentAgain)
{
    tick();
    clock.advance(10s);
    tick(QStringLiteral("t2|4"));
    EXPECT_EQ(reads, 1) << "a new state 10 s after the last start waits";
    clock.advance(5s);
    tick(QStringLiteral("t2|4"));
    EXPECT_EQ(reads, 2);
    clock.advance(1h);
    tick(QStringLiteral("t2|4"));
    EXPECT_EQ(reads, 2) << "the state of the last completed pass starts nothing";
}

TEST_F(ConversationArchive, MessagesOverTheLimitsAreLeftOutAndTheRestGoes)
{
    thread = threadOf({std::string(1'048'576, 'a'), std::string(1'048'577, 'b'), "tail"});
    tick();
    ASSERT_EQ(batchSizes(), (std::vector<std::size_t>{2}));
    EXPECT_EQ(relay.sent[0].body.at("messages")[1].at("text"), "tail");

    // Two messages of about 4 MiB cannot share a 7 MiB body.
    std::string wide;
    for (int i = 0; i < 1'000'000; ++i)
        wide += "😀";
    thread = threadOf({wide, wide});
    relay.sent.clear();
    clock.advance(15s);
    tick(QStringLiteral("t3|1"));
    EXPECT_EQ(batchSizes(), (std::vector<std::size_t>{1, 1}));
}

TEST_F(ConversationArchive, AReplyWithoutATextIdFailsThePassAndRecordsNothing)
{
    relay.answer = [](const test::RecordedRelayCalls::Sent &) { return JsonObject{{"id", 7}}; };
    tick();
    EXPECT_EQ(relay.sent.size(), 1u) << "the pass ends after the first batch";
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(sync.running());
    EXPECT_EQ(reads, 1);
    relay.answer = [](const test::RecordedRelayCalls::Sent &) { return JsonObject{{"id", "a1"}}; };
    clock.advance(15s);
    tick();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(relay.sent.size(), 4u) << "the same state is uploaded anew from the first message";
}

TEST_F(ConversationArchive, ASelectionThatMovesDuringARequestStopsThePassQuietly)
{
    relay.answer = [this](const test::RecordedRelayCalls::Sent &) {
        current = false;
        return JsonObject{{"id", "a1"}};
    };
    tick();
    EXPECT_EQ(relay.sent.size(), 1u);
    EXPECT_EQ(changes, 0);
    current = true;
    relay.answer = [](const test::RecordedRelayCalls::Sent &) { return JsonObject{{"id", "a1"}}; };
    clock.advance(15s);
    tick();
    EXPECT_EQ(relay.sent.size(), 4u) << "no key was recorded, so the list goes again";
}

TEST_F(ConversationArchive, NothingIsSentAfterDispose)
{
    sync.dispose();
    tick();
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(relay.sent.empty());
}

} // namespace
} // namespace brevanta
