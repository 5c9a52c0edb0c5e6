#include "tests/app/network/conversation_archive_fixture.h"

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::ConversationArchive;
using test::threadOf;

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
