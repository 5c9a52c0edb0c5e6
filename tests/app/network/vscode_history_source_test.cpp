/*
 * Checks a history source built over messages held in memory: the status it reports for them and
 * the pages it cuts from them. Messages are numbered from 1 in the order held, and a query walks
 * from a cursor towards older or newer ones. Each page gives the cursor to use in the next query,
 * so the cases below can be followed as chains.
 */
#include "app/network/vscode_history_source.h"

#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <string>

namespace brevanta {
namespace {

// The messages carry no number of their own; the `sequence` values the tests read are added by the
// source.
JsonArray messages(int count)
{
    JsonArray list;
    for (int i = 1; i <= count; ++i)
        list.push_back({{"item_id", "i" + std::to_string(i)}, {"role", "user"}, {"text", "m" + std::to_string(i)}});
    return list;
}

// Reads with `at`, so a page without items or an item without a number fails the test instead of
// passing for an empty page.
std::vector<std::int64_t> sequences(const Json &page)
{
    std::vector<std::int64_t> found;
    for (const Json &item : page.at("items"))
        found.push_back(item.at("sequence").get<std::int64_t>());
    return found;
}

// The query is passed on as written: escapes such as %20 reach the source undecoded.
JsonObject pageOf(const VscodeHistorySource &source, const char *query)
{
    return test::runTask(source.page(QStringLiteral("/api/conversations/local/messages?") + QString::fromUtf8(query)));
}

TEST(LocalHistorySource, TheStatusDescribesTheHeldMessages)
{
    JsonArray held = messages(3);
    held[2]["pending"] = true;
    const VscodeHistorySource source = VscodeHistorySource::local(QStringLiteral("t1"), held, [] { return true; }, nullptr);
    EXPECT_EQ(source.id, QStringLiteral("local:t1"));
    EXPECT_FALSE(source.load);
    const Json status = test::runTask(source.status());
    EXPECT_EQ(status.at("conversation_id"), "t1");
    EXPECT_EQ(status.at("history_paging"), "before-v1");
    EXPECT_EQ(status.at("archive_total"), 3);
    EXPECT_EQ(status.at("history_has_pending"), true);
    // The status gives only the count; the messages themselves are fetched by pages.
    EXPECT_EQ(status.at("messages"), Json::array());
}

// VS Code's own files may flag a message otherwise than with a JSON true: such a flag is no
// pending message, and the status is still given.
TEST(LocalHistorySource, APendingFlagOfAnotherTypeIsNoPendingMessage)
{
    JsonArray held = messages(3);
    held[0]["pending"] = "yes";
    held[1]["pending"] = 1;
    held[2]["pending"] = nullptr;
    const VscodeHistorySource source = VscodeHistorySource::local(QStringLiteral("t1"), held, [] { return true; }, nullptr);
    const Json status = test::runTask(source.status());
    EXPECT_EQ(status.at("history_has_pending"), false);
    // A message with an odd flag still counts towards the total.
    EXPECT_EQ(status.at("archive_total"), 3);
}

TEST(LocalHistorySource, PagesRunBothWaysWithTheirCursors)
{
    const VscodeHistorySource source = VscodeHistorySource::local(QStringLiteral("t1"), messages(45), [] { return true; }, nullptr);
    struct Case
    {
        const char *query;
        std::int64_t first;
        std::size_t count;
        bool hasMore;
        const char *cursorKey;
        std::int64_t cursor;
    };
    // Going back from 0 starts at the newest message: a limit of 40 out of 45 gives 6 to 45 and
    // cursor 6, and "before=6" then gives 1 to 5. With neither cursor the page runs forward from
    // message 1. An empty page returns the cursor it was asked with.
    const Case cases[] = {
        {"before=0&limit=40", 6, 40, true, "next_before", 6},
        {"before=6", 1, 5, false, "next_before", 1},
        {"before=1", 0, 0, false, "next_before", 1},
        {"limit=40", 1, 40, true, "next_after", 40},
        {"after=40", 41, 5, false, "next_after", 45},
        {"after=45", 0, 0, false, "next_after", 45},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const Json page = pageOf(source, c.query);
        const std::vector<std::int64_t> got = sequences(page);
        ASSERT_EQ(got.size(), c.count);
        // An empty page has no front or back to read, so `first` is 0 there and is not compared.
        if (c.count > 0) {
            EXPECT_EQ(got.front(), c.first);
            // For the first case 6 + 40 - 1 = 45: a backward page is not turned round.
            EXPECT_EQ(got.back(), c.first + std::int64_t(c.count) - 1) << "ascending in either direction";
        }
        EXPECT_EQ(page.at("total"), 45);
        EXPECT_EQ(page.at("has_more"), c.hasMore);
        EXPECT_EQ(page.at(c.cursorKey), c.cursor);
    }
    EXPECT_EQ(pageOf(source, "before=0").at("direction"), "backward");
    // Only plain digits are taken, with no sign, space, line end or empty value; the last entry is
    // all digits but does not fit in 64 bits.
    for (const char *refused : {"before=x", "before=5%20", "before=%205", "before=+5", "before=-5", "after=5%0A", "before=",
                                "after=99999999999999999999"}) {
        EXPECT_EQ(test::failureMessage([&] { pageOf(source, refused); }), "Некорректный запрос страницы истории")
            << refused;
    }
}

TEST(LocalHistorySource, APageStopsAtSixMebibytesButTakesItsFirstMessageWhole)
{
    // The sizes are 7, 4 and 3 MiB. Message 1 alone is over the limit, yet it is sent, or paging
    // could never get past it. After it, 4 + 3 = 7 MiB is too much for one page, so message 2 goes
    // alone; going back, message 3 is taken first and message 2 no longer fits.
    JsonArray held = messages(3);
    held[0]["text"] = std::string(7 << 20, 'a');
    held[1]["text"] = std::string(4 << 20, 'b');
    held[2]["text"] = std::string(3 << 20, 'c');
    const VscodeHistorySource source = VscodeHistorySource::local(QStringLiteral("t1"), held, [] { return true; }, nullptr);
    EXPECT_EQ(sequences(pageOf(source, "after=0")), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(sequences(pageOf(source, "after=1")), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(sequences(pageOf(source, "before=0")), (std::vector<std::int64_t>{3}));
}

} // namespace
} // namespace brevanta
