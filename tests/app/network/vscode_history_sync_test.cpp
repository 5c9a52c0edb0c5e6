/*
 * Runs the VS Code history uploader pass by pass and checks which requests the recorded relay
 * received. A pass posts the chat list if it changed, asks for work, then opens each accepted item
 * with begin, sends its messages in batches and closes it with finish. Tests set the fixture's
 * chats, thread, work or flags before ticking, because the pass reads them as it runs. Request
 * counts add up over a whole test, so what is expected after a second tick includes the first
 * tick's requests.
 */
#include "tests/app/network/vscode_history_upload_fixture.h"

namespace brevanta {
namespace {

using namespace std::chrono_literals;

using test::VscodeHistoryUpload;

TEST_F(VscodeHistoryUpload, TheCatalogGoesInChunksOfAHundredOnlyWhenItChanged)
{
    chats.clear();
    for (int i = 0; i < 250; ++i)
        chats.push_back(chat("c" + std::to_string(i)));
    // t1 goes last because the catalog reply names only t1, so it is the entry that gains a
    // conversation id. With it the list holds 251 chats, cut into chunks of 100, 100 and 51.
    chats.push_back(chat("t1"));
    work = Json::array();
    tick();
    const auto sent = relay.sentTo(catalogPath);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].body.at("items").size(), 51u);
    EXPECT_EQ(sent[0].body.at("items")[0],
              (Json{{"thread_id", "c0"}, {"project_id", "vscode-c0"}, {"title", "Чат VS Code"}, {"archived", false}, {"native_revision", "2026-01-01"}}));
    EXPECT_EQ(chats.back().at("conversation_id"), conversation) << "the relay's id travels with the chat";

    // The first pass wrote conversation_id into t1; this pass shows that such a write does not
    // count as a change of the list.
    tick();
    EXPECT_EQ(relay.sentTo(catalogPath).size(), 3u) << "an unchanged list is not sent again";
    chats[0]["updated_at"] = 42;
    tick();
    EXPECT_EQ(relay.sentTo(catalogPath).size(), 6u) << "one changed chat sends every chunk";
}

// A chat whose archived flag is no JSON true (VS Code's own files may give a text) is listed as
// not archived, and the chats after it still go.
TEST_F(VscodeHistoryUpload, AnArchivedFlagOfAnotherTypeIsNotArchived)
{
    chats = JsonArray{chat("c0"), chat("c1"), chat("c2")};
    chats[0]["archived"] = "yes";
    chats[1]["archived"] = true;
    chats[2]["archived"] = 1;
    work = Json::array();
    tick();
    const auto sent = relay.sentTo(catalogPath);
    ASSERT_EQ(sent.size(), 1u);
    const Json &items = sent[0].body.at("items");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].at("archived"), false);
    EXPECT_EQ(items[1].at("archived"), true);
    EXPECT_EQ(items[2].at("archived"), false);
}

TEST_F(VscodeHistoryUpload, AWrongCatalogProtocolFailsThePassAndIsRetried)
{
    // The pass ends at the catalog reply, before work is asked for, yet still reports one change.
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
    // Calls sync.tick() directly, since the fixture's tick() would move the clock by 3 s itself.
    // The call refused at 2 s does not restart the wait, and a pass may start at exactly 3 s.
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
    // 41 finished and 3 running messages make batches of 40, 1 and 3. Offsets count within each
    // kind, so the pending batch starts again at 0.
    thread = threadOf(41, 3);
    tick();
    const auto batches = relay.sentTo(conversationPath + QStringLiteral("/batch"));
    ASSERT_EQ(batches.size(), 3u);
    // Holds only while Json keeps insertion order; sorted keys would put "messages" first.
    EXPECT_EQ(batches[0].body.begin().key(), "upload") << "the ticket's keys come first";
    EXPECT_EQ(batches[0].body.at("messages").size(), 40u);
    EXPECT_EQ(batches[1].body.at("offset"), 40);
    EXPECT_EQ(batches[1].body.at("pending"), false);
    EXPECT_EQ(batches[2].body.at("offset"), 0);
    EXPECT_EQ(batches[2].body.at("pending"), true);
    EXPECT_EQ(batches[2].body.at("messages").size(), 3u);
    ASSERT_EQ(finishes().size(), 1u);
    // 44 is 41 finished plus 3 running. The begin reply carries an "expected" text of its own,
    // which this count has to replace.
    EXPECT_EQ(finishes()[0].body, (Json{{"upload", "u-1"}, {"expected", 44}}));
    EXPECT_EQ(relay.sentTo(conversationPath + QStringLiteral("/begin"))[0].body, (Json{{"generation", 3}}));
}

TEST_F(VscodeHistoryUpload, WorkItemsAreCheckedAndAFailedConversationIsReported)
{
    const Json upper{{"conversation_id", std::string(31, 'a') + "A"}, {"generation", 1}, {"thread_id", "t1"}};
    const Json shortId{{"conversation_id", std::string(31, 'a')}, {"generation", 1}, {"thread_id", "t1"}};
    const Json lineFed{{"conversation_id", conversation + "\n"}, {"generation", 1}, {"thread_id", "t1"}};
    const Json gone{{"conversation_id", conversation}, {"generation", 1}, {"thread_id", "t9"}};
    // The right side is built before the assignment, so work[0] is still the fixture's item. It
    // shares its conversation id with gone but differs in generation and thread, and both get a
    // finish.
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
    // One change is reported for the whole pass, not one for each failed conversation.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(relay.sentTo(conversationPath + QStringLiteral("/batch")).empty());
}

TEST_F(VscodeHistoryUpload, AWorkItemListedTwiceIsUploadedOnceAPass)
{
    work.push_back(work[0]);
    tick();
    EXPECT_EQ(relay.sentTo(conversationPath + QStringLiteral("/begin")).size(), 1u);
    EXPECT_EQ(finishes().size(), 1u);
    tick();
    EXPECT_EQ(relay.sentTo(conversationPath + QStringLiteral("/begin")).size(), 2u) << "the next pass takes it up again";
}

TEST_F(VscodeHistoryUpload, AnOversizeMessageFailsItsConversation)
{
    thread = threadOf(0, 0);
    // The text is one byte over 1 MiB (1,048,576). The message still counts in "expected" although
    // the upload fails.
    thread["turns"][0]["items"] = {message("f0", std::string(1'048'577, 'x'))};
    tick();
    ASSERT_EQ(finishes().size(), 1u);
    EXPECT_EQ(finishes()[0].body.at("failed"), true);
    EXPECT_EQ(finishes()[0].body.at("expected"), 1);
}

TEST_F(VscodeHistoryUpload, ALostScopeStopsThePassWithoutAnotherRequest)
{
    // 41 finished messages need two batches, so losing the scope during the first leaves a second
    // one that must not go out.
    thread = threadOf(41, 0);
    dropScopeOnBatch = true;
    tick();
    EXPECT_EQ(relay.sentTo(conversationPath + QStringLiteral("/batch")).size(), 1u);
    EXPECT_TRUE(finishes().empty());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(sync.running());
    tick();
    // The four are the first tick's catalog, work, begin and single batch.
    EXPECT_EQ(relay.sent.size(), 4u) << "without a scope no pass starts";
}

} // namespace
} // namespace brevanta
