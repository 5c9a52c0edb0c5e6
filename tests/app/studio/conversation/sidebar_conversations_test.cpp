/*
 * Builds sidebar rows from two JSON lists, studio projects and VS Code chats, and checks how a
 * search query picks rows. project() and chat() make the input entries; the merge tests hand them
 * to sidebarConversations() and inspect the returned rows. The query test skips the merge and
 * gives hand-written rows straight to sidebarRowMatches().
 */
#include "app/studio/conversation/sidebar_conversations.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

// Fields other than the id are Json, so a case can pass nullptr and get a key that is present but
// null. The title comes before the name in the arguments.
Json project(const char *id, Json title, Json name, Json directory, Json threadId)
{
    return {{"id", id}, {"name", name}, {"title", title}, {"directory", directory}, {"thread_id", threadId}};
}

Json chat(const char *id, Json projectId, Json name, bool canContinue = true)
{
    return {{"id", id}, {"project_id", projectId}, {"name", name}, {"directory", "/home/u/site"}, {"can_continue", canContinue}};
}

TEST(SidebarConversationsTest, ChatsMergeIntoTheirProjectsAndTheRestFollow)
{
    const JsonArray projects{project("p1", "Сайт", "site", nullptr, "t-1"),
                             project("p2", "Бот", "bot", "/home/u/bot", "t-2")};
    // c1 names its project in project_id. t-2 has no project, but its id equals p2's thread_id,
    // which joins it to that row. c3 matches neither way.
    const JsonArray chats{chat("c1", "p1", "Первый"), chat("t-2", nullptr, "Второй", false),
                          chat("c3", nullptr, "Третий", false)};
    const JsonArray rows = sidebarConversations(projects, chats);
    ASSERT_EQ(rows.size(), 3u);

    // Comparing the whole object also catches an extra or lost key. The directory stays null
    // although the chat has one.
    EXPECT_EQ(rows[0], (Json{{"id", "p1"}, {"name", "site"}, {"title", "Сайт"}, {"directory", nullptr}, {"thread_id", "t-1"},
                             {"label", "Сайт"}, {"from_vscode", true}, {"vscode_id", "c1"}, {"can_continue", true}}));
    EXPECT_EQ(rows[1]["id"], "p2");
    EXPECT_EQ(rows[1]["from_vscode"], true);
    EXPECT_EQ(rows[1]["vscode_id"], "t-2");
    EXPECT_EQ(rows[1]["can_continue"], false);
    EXPECT_EQ(rows[1]["directory"], "/home/u/bot");
    // A chat with no project gets a row id with the "ide:" prefix, while vscode_id keeps the plain
    // id.
    EXPECT_EQ(rows[2], (Json{{"id", "ide:c3"}, {"label", "Третий"}, {"directory", "/home/u/site"}, {"vscode_id", "c3"},
                             {"from_vscode", true}, {"can_continue", false}}));
}

TEST(SidebarConversationsTest, ProjectRowsWithoutAChatKeepTheirEntryAndGainALabel)
{
    Json entry = project("p1", "Сайт", "site", nullptr, nullptr);
    entry["model"] = "gpt";
    const JsonArray rows = sidebarConversations({entry}, {});
    ASSERT_EQ(rows.size(), 1u);
    // Without a chat these keys are absent, not false or null.
    EXPECT_FALSE(rows[0].contains("from_vscode"));
    EXPECT_FALSE(rows[0].contains("vscode_id"));
    EXPECT_EQ(rows[0]["model"], "gpt");
}

TEST(SidebarConversationsTest, LabelsTakeTheFirstTextThatShowsSomething)
{
    struct Case
    {
        const char *name;
        Json entry;
        bool isChat;
        std::string label;
    };
    // Projects skip a null or blank title, then a null name. Chats fall back only on null: an
    // empty or blank name is kept as it is.
    const Case cases[] = {
        {"title", project("p", "Сайт", "site", nullptr, nullptr), false, "Сайт"},
        {"blank title", project("p", "   ", "site", nullptr, nullptr), false, "site"},
        {"null title", project("p", nullptr, "site", nullptr, nullptr), false, "site"},
        {"neither", project("p", "", nullptr, nullptr, nullptr), false, "Разговор"},
        {"chat without a name", chat("c", nullptr, nullptr), true, "Чат VS Code"},
        {"chat with an empty name", chat("c", nullptr, ""), true, ""},
        {"chat with a blank name", chat("c", nullptr, "  "), true, "  "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const JsonArray rows = c.isChat ? sidebarConversations({}, {c.entry}) : sidebarConversations({c.entry}, {});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["label"], c.label);
    }
}

TEST(SidebarConversationsTest, TwoChatsOfOneUnlistedProjectShareOneRow)
{
    const JsonArray rows = sidebarConversations({}, {chat("c1", "p9", "Первый"), chat("c2", "p9", "Второй")});
    ASSERT_EQ(rows.size(), 1u);
    // The row takes the project's id without a prefix. The first chat gives the label, the later
    // one replaces vscode_id.
    EXPECT_EQ(rows[0]["id"], "p9");
    EXPECT_EQ(rows[0]["label"], "Первый");
    EXPECT_EQ(rows[0]["vscode_id"], "c2");
}

TEST(SidebarConversationsTest, TheQueryMatchesLabelOrDirectoryInAnyCase)
{
    const Json row{{"id", "p"}, {"label", "Мой Сайт"}, {"directory", "/home/u/Shop"}};
    const Json bare{{"id", "q"}, {"label", "Бот"}, {"directory", nullptr}};
    struct Case
    {
        const char *query;
        bool row;
        bool bare;
    };
    // Outer spaces and case do not count. "сайт /home" matches because label and directory are
    // joined by one space: "мой сайт /home/u/shop".
    const Case cases[] = {
        {"", true, true},
        {"  САЙТ  ", true, false},
        {"shop", true, false},
        {"сайт /home", true, false},
        {"бот", false, true},
        // Without a directory nothing follows the space.
        {"бот ", false, true},
        {"нет такого", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(sidebarRowMatches(row, QString::fromUtf8(c.query)), c.row);
        EXPECT_EQ(sidebarRowMatches(bare, QString::fromUtf8(c.query)), c.bare);
    }
}

} // namespace
} // namespace brevanta
