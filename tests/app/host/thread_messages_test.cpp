#include "app/host/thread_messages.h"

#include "app/control/visible_messages.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

TEST(ThreadMessagesTest, RebuildsUserAndAssistantRecordsWithTheirIdentity)
{
    const Json thread = Json::parse(R"({"turns":[
        {"id":"t1","status":"completed","items":[
            {"type":"userMessage","id":"u1","content":[{"type":"text","text":"Сделай сайт\n\nУсловия выбранного учебного проекта (от приложения):\nтайна"},{"type":"localImage","path":"/a.png"},{"type":"text","text":"ещё"}]},
            {"type":"reasoning","id":"r1"},
            {"type":"agentMessage","id":"a1","text":"Готово","phase":"final_answer"},
            {"type":"commandExecution","id":"c1","command":"ls"}]},
        {"id":"t2","status":"completed","items":[{"type":"agentMessage","id":"a2"}]}]})");
    const JsonArray messages = threadMessages(thread, {});
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], Json({{"role", "user"},
                                 {"itemId", "u1"},
                                 {"native_turn_id", "t1"},
                                 {"archive_item_id", visibleMessageId("t1", "userMessage", "u1")},
                                 {"text", "Сделай сайт"}}));
    EXPECT_EQ(messages[1], Json({{"role", "assistant"},
                                 {"itemId", "a1"},
                                 {"native_turn_id", "t1"},
                                 {"archive_item_id", visibleMessageId("t1", "agentMessage", "a1")},
                                 {"text", "Готово"},
                                 {"phase", "final_answer"},
                                 {"streaming", false}}));
    EXPECT_EQ(messages[2].at("text"), "");
    EXPECT_FALSE(messages[2].contains("streaming")) << "a message that never streamed and has no phase";
}

TEST(ThreadMessagesTest, AnAssistantRecordKeepsThePhaseItsHeldCopyHad)
{
    const Json thread = Json::parse(R"({"turns":[{"id":"t1","items":[{"type":"agentMessage","id":"a1","text":"Итог"}]}]})");
    const JsonArray byIdentity{Json{{"role", "assistant"}, {"itemId", "a1"}, {"archive_item_id", visibleMessageId("t1", "agentMessage", "a1")},
                                    {"phase", "commentary"}, {"streaming", true}}};
    const JsonArray rebuilt = threadMessages(thread, byIdentity);
    EXPECT_EQ(rebuilt.at(0).at("phase"), "commentary");
    EXPECT_EQ(rebuilt.at(0).at("streaming"), false);

    const JsonArray byItemId{Json{{"role", "assistant"}, {"itemId", "a1"}, {"streaming", true}}};
    EXPECT_EQ(threadMessages(thread, byItemId).at(0).at("streaming"), false);
}

TEST(ThreadMessagesTest, AThreadOfToolItemsOnlyGivesNothing)
{
    EXPECT_TRUE(threadMessages(Json::parse(R"({"turns":[{"id":"t1","items":[{"type":"commandExecution","id":"c1"}]}]})"), {}).empty());
    EXPECT_TRUE(threadMessages(Json::object(), {}).empty());
    EXPECT_TRUE(threadMessages(Json::parse(R"({"turns":[7,{"id":"t2"}]})"), {}).empty());
}

} // namespace
} // namespace brevanta
