#include "local_relay/relay_conversations.h"

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

Json snapshot(const char *project, const char *thread)
{
    return {{"type", "snapshot"},
            {"selected_id", project},
            {"thread_id", thread},
            {"busy", true},
            {"messages", Json::array({{{"role", "user"}, {"text", "Проверь сборку"}}})}};
}

TEST(RelayConversations, AFoldersThreadBecomesAConversationAndResolveFindsTheNewest)
{
    RelayConversations conversations;
    conversations.observe("dev1", snapshot("p1", ""));
    EXPECT_EQ(conversations.resolve("dev1", "p1"), nullptr) << "a folder without a thread has no conversation yet";

    conversations.observe("dev1", snapshot("p1", "t1"));
    conversations.observe("dev1", snapshot("p1", "t1"));
    conversations.observe("dev1", snapshot("p1", "t2"));
    const RelayConversations::Conversation *newest = conversations.resolve("dev1", "p1");
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->id, "conv-2");
    EXPECT_EQ(newest->thread, "t2");
    EXPECT_EQ(conversations.resolve("dev2", "p1"), nullptr);
    EXPECT_EQ(conversations.find("conv-1")->thread, "t1");
}

TEST(RelayConversations, ASelectWithAStaleRevisionIsRefusedAndARepeatAnswersAsBefore)
{
    RelayConversations conversations;
    conversations.observe("dev1", snapshot("p1", "t1"));
    conversations.observe("dev1", snapshot("p2", "t2"));
    EXPECT_EQ(conversations.current(), nullptr);

    EXPECT_EQ(conversations.select("conv-1", Json::object()), 1);
    const Json asked{{"expected_revision", 1}, {"request_id", "selection-1"}};
    EXPECT_EQ(conversations.select("conv-2", asked), 2);
    // The same announcement again (its reply was lost) answers as it did, and moves nothing.
    EXPECT_EQ(conversations.select("conv-2", asked), 2);
    EXPECT_EQ(conversations.current()->id, "conv-2");
    // Another device still expecting revision 1 lost the race.
    EXPECT_EQ(conversations.select("conv-1", {{"expected_revision", 1}, {"request_id", "selection-2"}}), std::nullopt);
    EXPECT_EQ(conversations.current()->id, "conv-2");
}

TEST(RelayConversations, AConversationsViewShowsItsMessagesOnlyWhileTheComputerHasItsThread)
{
    RelayConversations conversations;
    conversations.observe("dev1", snapshot("p1", "t1"));
    const RelayConversations::Conversation &conversation = *conversations.find("conv-1");

    const Json shown = conversations.view(conversation, snapshot("p1", "t1"), true);
    EXPECT_EQ(shown.at("conversation_id"), "conv-1");
    EXPECT_EQ(shown.at("host_id"), "dev1");
    EXPECT_EQ(shown.at("online"), true);
    EXPECT_EQ(shown.at("messages").size(), 1u);
    EXPECT_FALSE(shown.contains("type"));

    const Json moved = conversations.view(conversation, snapshot("p2", "t9"), false);
    EXPECT_EQ(moved.at("selected_id"), "p1");
    EXPECT_EQ(moved.at("thread_id"), "t1");
    EXPECT_EQ(moved.at("messages"), Json::array());
    EXPECT_EQ(moved.at("busy"), false);
    EXPECT_EQ(moved.at("online"), false);
}

} // namespace
} // namespace brevanta::test
