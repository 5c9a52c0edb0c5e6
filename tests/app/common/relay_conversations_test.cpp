/*
 * Checks how RelayConversations turns what computers report into conversations and keeps one
 * current selection. Host, project and thread together identify a conversation: observe takes them
 * from a snapshot, ensure gets them directly, resolve finds the newest for a host and project, and
 * find goes by id. select moves the current conversation under a revision number, and view
 * combines a conversation with a snapshot.
 */
#include "local_relay/relay_conversations.h"
#include "tests/support/app/local_relay_names.h"

#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

// busy is true and messages is not empty, so that a view which blanks them can be told from one
// that passes them on. An empty thread stands for a folder without one.
Json snapshot(const char *project, const char *thread)
{
    return {{"type", "snapshot"},
            {"selected_id", project},
            {"thread_id", thread},
            {"busy", true},
            {"messages", Json::array({{{"role", "user"}, {"text", "Проверь сборку"}}})}};
}

// The id of the conversation of `thread` in `project` on `host`, as `conversations` made it.
QString idOf(RelayConversations &conversations, const char *host, const char *project, const char *thread)
{
    return conversations.ensure(host, project, thread).id;
}

TEST(RelayConversations, AFoldersThreadBecomesAConversationAndResolveFindsTheNewest)
{
    RelayConversations conversations;
    conversations.observe("dev1", snapshot("p1", ""));
    EXPECT_EQ(conversations.resolve("dev1", "p1"), nullptr) << "a folder without a thread has no conversation yet";

    conversations.observe("dev1", snapshot("p1", "t1"));
    conversations.observe("dev1", snapshot("p1", "t1"));
    conversations.observe("dev1", snapshot("p1", "t2"));
    // t2 was observed last and is therefore the newest, while t1 stays reachable through its id.
    const RelayConversations::Conversation *newest = conversations.resolve("dev1", "p1");
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->thread, "t2");
    EXPECT_EQ(conversations.resolve("dev2", "p1"), nullptr);
    EXPECT_EQ(conversations.find(idOf(conversations, "dev1", "p1", "t1"))->thread, "t1");
}

TEST(RelayConversations, AThreadKeepsItsIdWhenTheRelayStartsAgainAndMeetsItsThreadsInAnotherOrder)
{
    RelayConversations first;
    first.observe("dev1", snapshot("p1", "t1"));
    first.observe("dev1", snapshot("p2", "t2"));
    RelayConversations again;
    // The order is swapped on purpose: ids handed out by a counter would change places here.
    again.observe("dev1", snapshot("p2", "t2"));
    again.observe("dev1", snapshot("p1", "t1"));
    EXPECT_EQ(idOf(again, "dev1", "p1", "t1"), idOf(first, "dev1", "p1", "t1"));
    EXPECT_EQ(idOf(again, "dev1", "p2", "t2"), idOf(first, "dev1", "p2", "t2"));

    // Each of the three names it: no two threads share an id, however their names split.
    const QStringList ids{idOf(first, "dev1", "p1", "t1"), idOf(first, "dev1", "p1", "t2"), idOf(first, "dev1", "p2", "t1"),
                          idOf(first, "dev2", "p1", "t1"), idOf(first, "dev1|p1", "t1", ""), idOf(first, "dev1", "p1|t1", "")};
    // The set drops duplicates. Merely joined with bars, the last two triples would both read
    // dev1|p1|t1| and the set would be one short.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size()) << ids.join(u' ').toStdString();
}

TEST(RelayConversations, ASelectWithAStaleRevisionIsRefusedAndARepeatAnswersAsBefore)
{
    RelayConversations conversations;
    const QString one = idOf(conversations, "dev1", "p1", "t1");
    const QString two = idOf(conversations, "dev1", "p2", "t2");
    EXPECT_EQ(conversations.current(), nullptr);

    // A request without an expected revision is accepted, and the first selection makes the
    // revision 1.
    EXPECT_EQ(conversations.select(one, Json::object()), 1);
    // Revision 1 matches, so the selection moves on to 2. Sent again, the same 1 would be stale;
    // the request_id is what marks it as a repeat.
    const Json asked{{"expected_revision", 1}, {"request_id", "selection-1"}};
    EXPECT_EQ(conversations.select(two, asked), 2);
    // The same announcement again (its reply was lost) answers as it did, and moves nothing.
    EXPECT_EQ(conversations.select(two, asked), 2);
    EXPECT_EQ(conversations.current()->id, two);
    // Another device still expecting revision 1 lost the race.
    EXPECT_EQ(conversations.select(one, {{"expected_revision", 1}, {"request_id", "selection-2"}}), std::nullopt);
    EXPECT_EQ(conversations.current()->id, two);
}

TEST(RelayConversations, AConversationsViewShowsItsMessagesOnlyWhileTheComputerHasItsThread)
{
    RelayConversations conversations;
    conversations.observe("dev1", snapshot("p1", "t1"));
    const RelayConversations::Conversation &conversation = *conversations.resolve("dev1", "p1");

    const Json shown = conversations.view(conversation, snapshot("p1", "t1"), true);
    EXPECT_EQ(shown.at("conversation_id"), conversation.id.toStdString());
    EXPECT_EQ(shown.at("host_id"), "dev1");
    EXPECT_EQ(shown.at("online"), true);
    EXPECT_EQ(shown.at("messages").size(), 1u);
    EXPECT_FALSE(shown.contains("type"));

    // The computer is now at p2 and t9. The view keeps the conversation's own p1 and t1 and
    // empties messages and busy, because the snapshot's values belong to another thread.
    const Json moved = conversations.view(conversation, snapshot("p2", "t9"), false);
    EXPECT_EQ(moved.at("selected_id"), "p1");
    EXPECT_EQ(moved.at("thread_id"), "t1");
    EXPECT_EQ(moved.at("messages"), Json::array());
    EXPECT_EQ(moved.at("busy"), false);
    EXPECT_EQ(moved.at("online"), false);
}

} // namespace
} // namespace brevanta::test
