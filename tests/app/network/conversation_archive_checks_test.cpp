#include "app/network/archive_batch.h"

#include "tests/app/network/conversation_archive_fixture.h"

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::ConversationArchive;

constexpr std::size_t archiveMessageLimit = 7'340'032;

// A message whose own JSON is `bytes` long. A thread's visible messages never get this large within
// the text's code point limit, so the byte limit is held where it is applied.
Json archiveMessageOf(std::size_t bytes)
{
    Json message{{"item_id", ""}, {"role", "user"}, {"text", "x"}};
    message["item_id"] = std::string(bytes - plainJson(message).size(), 'i');
    return message;
}

TEST(ArchiveBatchTest, AMessageOfExactly7MiBIsKeptAndGoesAloneAndOneByteMoreIsLeftOut)
{
    const JsonObject body{{"project_id", "p1"}, {"thread_id", "th"}, {"title", "Разговор"}, {"model", ""}, {"effort", ""}};
    const Json largest = archiveMessageOf(archiveMessageLimit);
    ASSERT_EQ(plainJson(largest).size(), archiveMessageLimit);
    EXPECT_TRUE(archivableMessage(largest));
    EXPECT_FALSE(archivableMessage(archiveMessageOf(archiveMessageLimit + 1)));
    // Even an empty batch cannot take it without going over: it is sent on its own.
    EXPECT_FALSE(joinsBatch(body, JsonArray(), largest));
    EXPECT_TRUE(joinsBatch(body, JsonArray{archiveMessageOf(100)}, archiveMessageOf(1000)));
}

TEST_F(ConversationArchive, AThreadThatCannotBeReadSendsNothingAndRecordsNothing)
{
    readFailure = QStringLiteral("Codex отключён");
    tick();
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(relay.sent.empty());
    EXPECT_FALSE(sync.running());

    readFailure.reset();
    clock.advance(15s);
    tick();
    EXPECT_EQ(reads, 2) << "the same state is read again";
    EXPECT_EQ(batchSizes(), (std::vector<std::size_t>{40, 40, 20}));
}

} // namespace
} // namespace brevanta
