/*
 * Checks how ConversationScrollback builds one message list from archive pages and the live
 * messages in a view. The fixture feeds it views through observe(), and a HistoryPages double
 * answers the page requests that follow; tests spoil pages with tamper, or keep them in flight
 * with hold() and release(). Most results arrive asynchronously, so the tests wait for loading()
 * to end before they check. Many expected numbers come from pages of 40 messages counted back from
 * the newest.
 */
#include "app/control/conversation_scrollback.h"

#include "app/common/failures.h"
#include "app/studio/conversation/earlier_history_button.h"
#include "tests/support/app/history_pages.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>

namespace brevanta {
namespace {

using test::HistoryPages;
using test::textOfUnits;
using test::waitUntil;

// The space and the slash are there on purpose: request paths must carry them as %20 and %2F.
constexpr const char *conversation = "conv 1/a";

// Builds the view that a relay would send. The total is what the view claims and may differ from
// what the pages hold. A new revision with the same total is how the tests ask for a refresh, and
// tests that want no paging overwrite history_paging with "none".
Json view(std::int64_t total, JsonArray messages = {}, std::string revision = "r0")
{
    return Json{{"conversation_id", conversation},
                {"history_paging", "before-v1"},
                {"archive_total", total},
                {"history_pending_revision", revision},
                {"messages", std::move(messages)}};
}

std::vector<std::int64_t> sequencesOf(const ConversationScrollback::Messages &messages)
{
    std::vector<std::int64_t> sequences;
    // A message without a sequence shows up as -1 instead of throwing.
    for (const auto &message : messages)
        sequences.push_back(message->value("sequence", std::int64_t(-1)));
    return sequences;
}

std::vector<std::string> textsOf(const ConversationScrollback::Messages &messages)
{
    std::vector<std::string> texts;
    for (const auto &message : messages)
        texts.push_back(message->at("text").get<std::string>());
    return texts;
}

// The flag is held by reference and must outlive the task. It is set only after the inner task has
// finished, so it tells "completed" from "still waiting".
QCoro::Task<> markWhenDone(QCoro::Task<> task, bool &done)
{
    co_await std::move(task);
    done = true;
}

// Members are built in the order pages, scope, scrollback, because the scrollback takes its loader
// from pages and reads scope through a lambda. That lambda holds the fixture's address, so a
// fixture must not be copied or moved.
struct Fixture
{
    explicit Fixture(ConversationScrollback::Budgets budgets = {})
        : pages(QString::fromUtf8(conversation))
        , scrollback(pages.loader(), [this] { return scope; }, budgets)
    {
    }

    // Hands over a view under the current scope. The scrollback can also read scope itself, so a
    // test that assigns scope without calling see() moves the owner while no new view has arrived.
    void see(const Json &shown) { scrollback.observe(scope, shown); }

    HistoryPages pages;
    std::optional<QString> scope = QStringLiteral("scope-1");
    ConversationScrollback scrollback;
};

TEST(ConversationScrollbackTest, LoadsTheTailAndPagesOlderWithEncodedPaths)
{
    Fixture fixture;
    fixture.pages.addMessages(100);
    fixture.see(view(100));

    // Both conditions are needed: loaded() alone could hold while a request is still running.
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.loaded() && !fixture.scrollback.loading(); }));
    // before=0 stands for the newest end. With 100 messages and a limit of 40 the first page is 61
    // to 100.
    EXPECT_EQ(fixture.pages.paths(), QStringList{QStringLiteral("/api/conversations/conv%201%2Fa/messages?before=0&limit=40")});
    EXPECT_EQ(fixture.scrollback.firstSequence(), 61);
    EXPECT_TRUE(fixture.scrollback.following());
    EXPECT_TRUE(fixture.scrollback.hasOlder());

    // The cursor is the first sequence held and is not part of the answer: before=61 brings 21 to
    // 60, and before=21 then brings the remaining 1 to 20.
    fixture.scrollback.older();
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.firstSequence() == 21 && !fixture.scrollback.loading(); }));
    fixture.scrollback.older();
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.firstSequence() == 1 && !fixture.scrollback.loading(); }));
    EXPECT_EQ(fixture.pages.paths().at(1), QStringLiteral("/api/conversations/conv%201%2Fa/messages?before=61&limit=40"));
    EXPECT_EQ(fixture.pages.paths().at(2), QStringLiteral("/api/conversations/conv%201%2Fa/messages?before=21&limit=40"));
    EXPECT_FALSE(fixture.scrollback.hasOlder());
    const auto messages = fixture.scrollback.messages();
    ASSERT_EQ(messages.size(), 100u);
    EXPECT_EQ(sequencesOf(messages).front(), 1);
    EXPECT_EQ(sequencesOf(messages).back(), 100);
    EXPECT_EQ((*messages.front())["history_key"], "archive:item-1");
    EXPECT_EQ((*messages.front())["archive_item_id"], "item-1");
    // Equal addresses show that messages() gives a reference to a list it keeps, not a new list
    // for each call.
    EXPECT_EQ(&fixture.scrollback.messages(), &fixture.scrollback.messages());
}

// One way to spoil a good page. The direction says which request gets the spoilt page, tamper
// edits it, and reason is the exact rejection expected.
struct RuleCase
{
    const char *name;
    HistoryDirection direction;
    std::function<void(JsonObject &)> tamper;
    const char *reason;
};

// Returns a reference into the page, so that edits by the tamper functions reach the page itself.
JsonArray &itemsOf(JsonObject &page)
{
    return page["items"].get_ref<JsonArray &>();
}

TEST(ConversationScrollbackTest, EachPageRuleRefusesThePageAndStoresNothing)
{
    // The numbers follow from 50 messages with 11 to 50 already loaded. An older page is asked
    // with before=11 and holds 1 to 10, so an item numbered 11 lies outside the request and
    // next_before has to be 1. A refresh brings the tail again, so its last item is the settled
    // entry 50.
    const std::vector<RuleCase> cases{
        {"another conversation", HistoryDirection::Older, [](JsonObject &p) { p["conversation_id"] = "other"; },
         "Неподтверждённая страница истории"},
        {"has_more missing", HistoryDirection::Older, [](JsonObject &p) { p.erase("has_more"); },
         "Неподтверждённая страница истории"},
        {"total not an integer", HistoryDirection::Older, [](JsonObject &p) { p["total"] = 50.5; },
         "Неподтверждённая страница истории"},
        {"forward answer to before", HistoryDirection::Older, [](JsonObject &p) { p["direction"] = "forward"; },
         "Неподтверждённая страница истории"},
        {"sequences out of order", HistoryDirection::Older,
         [](JsonObject &p) { std::swap(itemsOf(p)[0]["sequence"], itemsOf(p)[1]["sequence"]); },
         "Неверный порядок истории"},
        {"sequence zero", HistoryDirection::Older, [](JsonObject &p) { itemsOf(p)[0]["sequence"] = 0; },
         "Неверный порядок истории"},
        {"text not a string", HistoryDirection::Older, [](JsonObject &p) { itemsOf(p)[3]["text"] = 7; },
         "Неверный порядок истории"},
        {"unknown role", HistoryDirection::Older, [](JsonObject &p) { itemsOf(p)[2]["role"] = "system"; },
         "Неверный порядок истории"},
        {"item at the cursor", HistoryDirection::Older, [](JsonObject &p) { itemsOf(p).back()["sequence"] = 11; },
         "Страница за пределами запроса"},
        {"101 items", HistoryDirection::Refresh,
         [](JsonObject &p) {
             // The sequences, the total and next_before fit together here, so that the page is
             // refused for its size and not for its bounds.
             JsonArray items;
             for (int sequence = 1; sequence <= 101; ++sequence)
                 items.push_back(Json{{"sequence", sequence}, {"item_id", "x" + std::to_string(sequence)},
                                      {"role", "user"}, {"text", "t"}});
             p["items"] = items;
             p["total"] = 101;
             p["next_before"] = 1;
         },
         "Слишком много сообщений в странице"},
        {"next_before missing", HistoryDirection::Older, [](JsonObject &p) { p.erase("next_before"); },
         "История не продвигается"},
        {"next_before not the first item", HistoryDirection::Older, [](JsonObject &p) { p["next_before"] = 2; },
         "История не продвигается"},
        {"empty page with more", HistoryDirection::Older,
         [](JsonObject &p) {
             // A page that promises more but brings nothing gives no new cursor, so the same
             // request could repeat for ever.
             p["items"] = JsonArray();
             p["has_more"] = true;
         },
         "История не продвигается"},
        {"total below a settled entry", HistoryDirection::Refresh, [](JsonObject &p) { p["total"] = 20; },
         "Завершённая история неожиданно уменьшилась"},
        {"empty page of a non-empty archive", HistoryDirection::Older,
         [](JsonObject &p) {
             // Without the promise of more, the empty page claims that history starts here,
             // although the archive has 50 messages.
             p["items"] = JsonArray();
             p["has_more"] = false;
         },
         "Неподтверждённые границы истории"},
        {"item above total", HistoryDirection::Refresh,
         [](JsonObject &p) {
             // The id changes along with the sequence, so this reads as a new entry at 60, above
             // the total of 50, and not as a change to entry 50.
             itemsOf(p).back()["sequence"] = 60;
             itemsOf(p).back()["item_id"] = "item-60";
         },
         "Неподтверждённые границы истории"},
        {"repeated item id", HistoryDirection::Older, [](JsonObject &p) { itemsOf(p)[1]["item_id"] = "item-1"; },
         "Повтор идентификатора сообщения"},
        {"settled text changed", HistoryDirection::Refresh, [](JsonObject &p) { itemsOf(p).back()["text"] = "другое"; },
         "Сохранённое сообщение неожиданно изменилось"},
        {"settled entry turned pending", HistoryDirection::Refresh,
         [](JsonObject &p) { itemsOf(p).back()["pending"] = true; }, "Сохранённое сообщение неожиданно изменилось"},
    };
    for (const RuleCase &rule : cases) {
        SCOPED_TRACE(rule.name);
        Fixture fixture;
        fixture.pages.addMessages(50);
        fixture.see(view(50));
        ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.loaded() && !fixture.scrollback.loading(); }));
        ASSERT_EQ(fixture.scrollback.firstSequence(), 11);
        const std::vector<std::string> before = textsOf(fixture.scrollback.messages());

        // Set only after the tail has loaded, so that the spoilt page meets good stored entries.
        fixture.pages.tamper = rule.tamper;
        if (rule.direction == HistoryDirection::Older)
            fixture.scrollback.older();
        else
            fixture.see(view(50, {}, "r1"));
        ASSERT_TRUE(waitUntil([&] { return !fixture.scrollback.loading(); }));

        // Two texts are kept apart: lastRejection() names the rule that was broken, while error()
        // holds the general failure text.
        EXPECT_EQ(fixture.scrollback.lastRejection(), QString::fromUtf8(rule.reason));
        EXPECT_EQ(fixture.scrollback.error(), ConversationScrollback::loadFailureText());
        // A page is taken whole or not at all. Neither its good items nor its total, such as the
        // 101 or 20 above, may leave a trace.
        EXPECT_EQ(textsOf(fixture.scrollback.messages()), before);
        EXPECT_EQ(fixture.scrollback.knownTotal(), 50);
    }
}

TEST(ConversationScrollbackTest, AcceptsOneHundredItemsAndRefusesOneHundredAndOne)
{
    for (const int count : {100, 101}) {
        SCOPED_TRACE(count);
        Fixture fixture;
        fixture.pages.addMessages(count);
        // Lets the whole archive come in one page, so that the page size equals the count under
        // test.
        fixture.pages.limit = count;
        fixture.see(view(count));
        ASSERT_TRUE(waitUntil([&] { return !fixture.scrollback.loading() && fixture.pages.paths().size() == 1; }));
        // The page of 101 is refused outright, not cut down to its first 100.
        EXPECT_EQ(fixture.scrollback.storedCount(), count == 100 ? 100u : 0u);
        EXPECT_EQ(fixture.scrollback.error().has_value(), count == 101);
    }
}

TEST(ConversationScrollbackTest, AnEmptyPageIsTheBeginningOnlyForAnEmptyArchive)
{
    for (const std::int64_t total : {0, 5}) {
        SCOPED_TRACE(total);
        Fixture fixture;
        // The archive has no messages, so the page is empty in both passes; only the total it
        // reports differs. A total of 5 contradicts the empty page.
        fixture.pages.tamper = [total](JsonObject &page) { page["total"] = total; };
        fixture.see(view(0));
        EarlierHistoryButton button(fixture.scrollback);
        ASSERT_TRUE(waitUntil([&] { return !fixture.scrollback.loading() && !fixture.pages.paths().empty(); }));
        if (total == 0) {
            EXPECT_TRUE(fixture.scrollback.loaded());
            EXPECT_FALSE(fixture.scrollback.hasOlder());
            EXPECT_EQ(button.shown(), EarlierHistoryButton::Shown::Beginning);
        } else {
            EXPECT_FALSE(fixture.scrollback.loaded());
            EXPECT_EQ(fixture.scrollback.lastRejection(), QStringLiteral("Неподтверждённые границы истории"));
            EXPECT_EQ(button.shown(), EarlierHistoryButton::Shown::Error);
            // The retry asks the same page again.
            fixture.pages.tamper = nullptr;
            button.findChild<QPushButton *>()->click();
            // Checked without waiting: the click sends the second request at once.
            EXPECT_EQ(fixture.pages.paths().size(), 2);
        }
    }
}

TEST(ConversationScrollbackTest, ARefreshReplacesAPendingEntry)
{
    Fixture fixture;
    fixture.pages.addMessages(9);
    // Message 10 is still pending, which is what allows a refresh to change it.
    fixture.pages.addMessages(1, "черновик ", true);
    fixture.see(view(10));
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.loaded() && !fixture.scrollback.loading(); }));
    EXPECT_EQ(fixture.scrollback.messages().back()->value("pending", false), true);

    // Same sequence and id, but a new text and no pending mark.
    fixture.pages.items().back() = Json{{"sequence", 10}, {"item_id", "item-10"}, {"role", "assistant"},
                                        {"text", "готово"}, {"phase", "final_answer"}};
    fixture.see(view(10, {}, "r1"));
    ASSERT_TRUE(waitUntil([&] { return fixture.pages.paths().size() == 2 && !fixture.scrollback.loading(); }));

    EXPECT_FALSE(fixture.scrollback.error());
    const Json &last = *fixture.scrollback.messages().back();
    EXPECT_EQ(last["text"], "готово");
    // The stored entry is replaced as a whole. If fields were merged, the old pending mark would
    // survive.
    EXPECT_FALSE(last.contains("pending"));
    EXPECT_EQ(last["phase"], "final_answer");
}

TEST(ConversationScrollbackTest, ALiveMessageWithoutIdentityMergesIntoItsArchiveEntry)
{
    Fixture fixture;
    fixture.pages.addMessages(4);
    // Neither message carries an id. The first repeats the text of archive entry 4, and the second
    // is not in the archive yet.
    const JsonArray live{Json{{"role", "assistant"}, {"text", "сообщение 4"}, {"streaming", false}},
                         Json{{"role", "user"}, {"text", "новый вопрос"}}};
    fixture.see(view(4, live));
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.loaded() && !fixture.scrollback.loading(); }));

    const auto messages = fixture.scrollback.messages();
    // Four archived and two live messages give five, because the repeated one joins its archive
    // entry. That entry keeps its archive key and gains the live streaming field.
    EXPECT_EQ(textsOf(messages),
              (std::vector<std::string>{"сообщение 1", "сообщение 2", "сообщение 3", "сообщение 4", "новый вопрос"}));
    EXPECT_EQ((*messages[3])["history_key"], "archive:item-4");
    EXPECT_EQ((*messages[3])["streaming"], false);
    EXPECT_EQ((*messages[4])["history_key"], "temporary:1");

    // The same view again keeps the temporary key of the message it already holds.
    fixture.see(view(4, live));
    // The live count still includes the message that was merged into the archive entry.
    EXPECT_EQ(fixture.scrollback.liveCount(), 2u);
    EXPECT_EQ((*fixture.scrollback.messages().back())["history_key"], "temporary:1");
}

TEST(ConversationScrollbackTest, ALiveMessageThatChangesUnderItsIdentityIsSignedAndCostedAnew)
{
    Fixture fixture;
    // Builds a view with paging off and one live message whose itemId stays the same while its
    // text varies. No page is requested, so the results can be read at once.
    const auto unpaged = [](const std::string &text) {
        Json shown = view(0, {Json{{"role", "assistant"}, {"text", text}, {"itemId", "a1"}}});
        shown["history_paging"] = "none";
        return shown;
    };
    fixture.see(unpaged(textOfUnits(100)));
    // A copy, because the views that follow may replace the message in the list.
    const Json first = *fixture.scrollback.messages().back();
    const std::int64_t cost = fixture.scrollback.liveCost();

    fixture.see(unpaged(textOfUnits(100)));
    EXPECT_EQ((*fixture.scrollback.messages().back())["_signature"], first["_signature"]);
    EXPECT_EQ(fixture.scrollback.liveCost(), cost);

    fixture.see(unpaged(textOfUnits(300)));
    const Json grown = *fixture.scrollback.messages().back();
    EXPECT_NE(grown["_signature"], first["_signature"]);
    // Each text unit costs 2, so 200 more units add 400. An unchanged cost would mean that the old
    // figure was reused for the new text.
    EXPECT_EQ(fixture.scrollback.liveCost(), cost + 400);
    EXPECT_EQ(fixture.scrollback.liveCount(), 1u);
}

TEST(ConversationScrollbackTest, LiveMessagesStayWithinTheirBudget)
{
    Fixture fixture;
    // Four messages of 1,048,449 units cost 2,097,154 each: together just over 8 MiB.
    JsonArray live;
    // Each message starts with its own letter, so that the test can tell which one was dropped. A
    // message costs 2 × 1,048,449 + 256 = 2,097,154, and four come to 8,388,616, just 8 above the
    // budget.
    for (int index = 0; index < 4; ++index)
        live.push_back(Json{{"role", "user"}, {"text", textOfUnits(1'048'449, char('a' + index))}});
    Json unpaged = view(0, live);
    unpaged["history_paging"] = "none";
    fixture.see(unpaged);
    EXPECT_EQ(fixture.scrollback.liveCost(), 3 * 2'097'154);
    EXPECT_EQ(fixture.scrollback.liveCount(), 3u);
    // The oldest message, made of "a", has gone, so the list now begins with "b".
    EXPECT_EQ(fixture.scrollback.messages().front()->at("text").get<std::string>().front(), 'b');

    Json huge = view(0, {Json{{"role", "user"}, {"text", textOfUnits(5'000'000)}}});
    huge["history_paging"] = "none";
    fixture.see(huge);
    // A single message above the whole budget is still kept; dropping it would leave nothing to
    // show.
    EXPECT_EQ(fixture.scrollback.liveCount(), 1u);
    EXPECT_GT(fixture.scrollback.liveCost(), 8'388'608);
}

TEST(ConversationScrollbackTest, PagingOlderPastTheArchiveBudgetDropsTheNewestAndStopsFollowing)
{
    Fixture fixture;
    // 100 messages of 300,000 units cost 600,256 each: 41 fit into 24 MiB.
    for (int index = 0; index < 100; ++index)
        fixture.pages.addMessage(Json{{"item_id", "big-" + std::to_string(index)},
                                      {"role", "assistant"},
                                      {"text", textOfUnits(300'000)}});
    fixture.see(view(100));
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.loaded() && !fixture.scrollback.loading(); }));
    EXPECT_EQ(fixture.scrollback.lastSequence(), 100);
    fixture.scrollback.older();
    ASSERT_TRUE(waitUntil([&] { return fixture.pages.paths().size() == 2 && !fixture.scrollback.loading(); }));

    // The pages 61 to 100 and 21 to 60 make 80 messages, but only 41 fit. Paging older keeps the
    // old end, so 21 to 61 remain and 62 to 100 have to be fetched again.
    EXPECT_EQ(fixture.scrollback.firstSequence(), 21);
    EXPECT_EQ(fixture.scrollback.storedCount(), 41u);
    EXPECT_EQ(fixture.scrollback.lastSequence(), 61);
    EXPECT_LE(fixture.scrollback.archiveCost(), 25'165'824);
    EXPECT_FALSE(fixture.scrollback.following());
    EXPECT_TRUE(fixture.scrollback.hasNewer());

    // Paging newer drops the oldest instead and follows again at the end.
    fixture.scrollback.newer();
    // The page after 61 brings 62 to 100, and this time the old end is cut: 60 to 100 remain,
    // again 41 messages.
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.lastSequence() == 100 && !fixture.scrollback.loading(); }));
    EXPECT_TRUE(fixture.scrollback.following());
    EXPECT_EQ(fixture.scrollback.storedCount(), 41u);

    // A jump to the newest end completes only once the newest page is in.
    fixture.scrollback.older();
    ASSERT_TRUE(waitUntil([&] { return !fixture.scrollback.following() && !fixture.scrollback.loading(); }));
    // Holding the reply makes the time between request and answer visible, so the test can see
    // that the jump has not completed early.
    fixture.pages.hold();
    bool arrived = false;
    QCoro::Task<> jumping = markWhenDone(fixture.scrollback.latest(), arrived);
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.loading(); }));
    EXPECT_FALSE(arrived);
    fixture.pages.release();
    ASSERT_TRUE(waitUntil([&] { return arrived; }));
    EXPECT_EQ(fixture.scrollback.lastSequence(), 100);
    EXPECT_TRUE(fixture.scrollback.following());
}

TEST(ConversationScrollbackTest, ASmallerTotalLowersTheKnownTotalOnlyWhenTheHistoryIsMutable)
{
    Fixture fixture;
    fixture.pages.addMessages(8);
    fixture.pages.addMessages(2, "черновик ", true);
    fixture.see(view(10));
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.loaded() && !fixture.scrollback.loading(); }));

    // Without history_mutable a smaller total is ignored, and the two pending entries above 8 stay
    // as well.
    fixture.see(view(8));
    EXPECT_EQ(fixture.scrollback.knownTotal(), 10);
    EXPECT_EQ(fixture.scrollback.storedCount(), 10u);

    // Even a mutable history cannot shrink below a settled entry: message 8 is settled, so a total
    // of 7 is turned down.
    Json mutableView = view(7);
    mutableView["history_mutable"] = true;
    fixture.see(mutableView);
    EXPECT_EQ(fixture.scrollback.knownTotal(), 10) << "a settled entry lies above 7";

    // Only the pending messages 9 and 10 lie above 8, so this total is accepted and both are
    // dropped.
    mutableView["archive_total"] = 8;
    fixture.see(mutableView);
    EXPECT_EQ(fixture.scrollback.knownTotal(), 8);
    EXPECT_EQ(fixture.scrollback.lastSequence(), 8);
}

TEST(ConversationScrollbackTest, APageArrivingAfterAScopeChangeIsDropped)
{
    Fixture fixture;
    fixture.pages.addMessages(5);
    fixture.pages.hold();
    int notified = 0;
    QObject::connect(&fixture.scrollback, &ConversationScrollback::changed, [&] { ++notified; });
    fixture.see(view(5));
    EXPECT_TRUE(fixture.scrollback.loading());

    // The new scope's view has paging off, so no new request hides what the old page does when it
    // arrives.
    fixture.scope = QStringLiteral("scope-2");
    Json unpaged = view(5);
    unpaged["history_paging"] = "none";
    fixture.see(unpaged);
    EXPECT_FALSE(fixture.scrollback.loading());
    // Taken after the scope change, whose own notifications do not count; from here on there must
    // be none.
    const int before = notified;
    fixture.pages.release();
    // Gives the late page a chance to arrive. There is no condition to wait for, since nothing is
    // supposed to change.
    QCoreApplication::processEvents();

    EXPECT_EQ(fixture.scrollback.storedCount(), 0u);
    EXPECT_FALSE(fixture.scrollback.loading());
    EXPECT_FALSE(fixture.scrollback.error());
    EXPECT_EQ(notified, before);
    EXPECT_EQ(fixture.scrollback.scope(), QStringLiteral("scope-2"));
}

// The owner's scope moves away and back within one refresh: the page that arrived in between is
// dropped, and the history loads again instead of showing "Загружаем историю…" for good.
TEST(ConversationScrollbackTest, APageDroppedWhileTheScopeWasAwayLetsTheSameScopeLoadAgain)
{
    // Both passes use 45 messages. The tail is 6 to 45, so the older page holds only 1 to 5.
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "older page" : "tail page");
        Fixture fixture;
        fixture.pages.addMessages(45);
        EarlierHistoryButton button(fixture.scrollback);
        if (older) {
            fixture.see(view(45));
            ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.loaded() && !fixture.scrollback.loading(); }));
        }
        fixture.pages.hold();
        if (older)
            fixture.scrollback.older();
        else
            fixture.see(view(45));
        ASSERT_EQ(button.shown(), EarlierHistoryButton::Shown::Loading);

        // Only the owner's scope changes and no view is observed, so the scrollback has to notice
        // it when the page comes in.
        fixture.scope = QStringLiteral("scope-2");
        fixture.pages.release();
        ASSERT_TRUE(waitUntil([&] { return !fixture.scrollback.loading(); }));
        // The dropped page adds nothing: the older pass keeps its 40 messages, the tail pass still
        // has none. Loading must end all the same, without an error.
        EXPECT_EQ(fixture.scrollback.storedCount(), older ? 40u : 0u);
        EXPECT_FALSE(fixture.scrollback.error());

        fixture.scope = QStringLiteral("scope-1");
        fixture.see(view(45));
        // The view by itself brings back a missing tail; an older page has to be asked for again.
        if (older)
            fixture.scrollback.older();
        const std::size_t stored = older ? 45u : 40u;
        ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.storedCount() == stored && !fixture.scrollback.loading(); }));
        // The dropped request counts too: tail, dropped older page and its repeat make 3, while
        // the dropped tail and its repeat make 2.
        EXPECT_EQ(fixture.pages.paths().size(), older ? 3 : 2);
        // With all 45 messages the start is reached. With only the tail, 1 to 5 are still to come.
        EXPECT_EQ(button.shown(), older ? EarlierHistoryButton::Shown::Beginning : EarlierHistoryButton::Shown::Earlier);
    }
}

// A relay whose view counts messages its pages leave out: a newer page that adds nothing ends
// the chain instead of asking again at once, and the pages are asked again with the next view.
TEST(ConversationScrollbackTest, ANewerPageThatAddsNothingEndsTheChain)
{
    Fixture fixture;
    // Replies come at once; a runaway chain is cut here so that it fails the count below.
    fixture.pages.tamper = [&](JsonObject &) {
        if (fixture.pages.paths().size() > 50)
            throw ValidationFailure(QStringLiteral("слишком много запросов"));
    };
    // The view claims two messages, but the archive behind the pages is empty.
    fixture.see(view(2));
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.loaded() && !fixture.scrollback.loading(); }));
    fixture.see(view(2));
    ASSERT_TRUE(waitUntil([&] { return !fixture.scrollback.loading(); }));
    // Two views have led to two requests in all. An endless chain would have run into the limit of
    // 50 set above.
    EXPECT_EQ(fixture.pages.paths().size(), 2);
    EXPECT_FALSE(fixture.scrollback.error());
    // The view's total still lies above what is held, so newer messages remain on offer although
    // the chain has stopped.
    EXPECT_TRUE(fixture.scrollback.hasNewer());

    fixture.pages.addMessages(2);
    fixture.see(view(2));
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.lastSequence() == 2 && !fixture.scrollback.loading(); }));
    EXPECT_EQ(fixture.pages.paths().size(), 3);
    // Nothing was held yet, so the request starts from after=0 and brings messages 1 and 2.
    EXPECT_EQ(fixture.pages.paths().back(), QStringLiteral("/api/conversations/conv%201%2Fa/messages?after=0&limit=40"));
}

// A refresh whose page was dropped while the owner's scope was away is asked again when it is back.
TEST(ConversationScrollbackTest, ADroppedRefreshIsAskedAgainWhenTheScopeReturns)
{
    Fixture fixture;
    fixture.pages.addMessages(5);
    fixture.see(view(5));
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.loaded() && !fixture.scrollback.loading(); }));
    fixture.pages.hold();
    // The new revision starts a refresh whose page is held back until the scope has changed.
    fixture.see(view(5, {}, "r1"));
    ASSERT_TRUE(fixture.scrollback.loading());

    fixture.scope = QStringLiteral("scope-2");
    fixture.pages.release();
    ASSERT_TRUE(waitUntil([&] { return !fixture.scrollback.loading(); }));
    fixture.scope = QStringLiteral("scope-1");
    // The revision is the same "r1" as before. It must not count as seen when its page was
    // dropped, or this view would ask for nothing and the refresh would be lost.
    fixture.see(view(5, {}, "r1"));
    // The three requests are the first tail, the dropped refresh and its repeat.
    ASSERT_TRUE(waitUntil([&] { return fixture.pages.paths().size() == 3 && !fixture.scrollback.loading(); }));
    EXPECT_EQ(fixture.pages.paths().back(), QStringLiteral("/api/conversations/conv%201%2Fa/messages?before=0&limit=40"));
    EXPECT_FALSE(fixture.scrollback.error());
}

TEST(ConversationScrollbackTest, ALoaderFailureKeepsWhatIsShownAndDisposeSilencesIt)
{
    Fixture fixture;
    fixture.pages.addMessages(45);
    fixture.see(view(45));
    ASSERT_TRUE(waitUntil([&] { return fixture.scrollback.loaded() && !fixture.scrollback.loading(); }));
    // Throwing from the page source makes the load itself fail, unlike the spoilt pages above,
    // which arrive and are then refused.
    fixture.pages.tamper = [](JsonObject &) { throw ValidationFailure(QStringLiteral("сеть")); };
    fixture.scrollback.older();
    ASSERT_TRUE(waitUntil([&] { return !fixture.scrollback.loading(); }));
    EXPECT_EQ(fixture.scrollback.error(), ConversationScrollback::loadFailureText());
    EXPECT_EQ(fixture.scrollback.storedCount(), 40u);

    fixture.pages.tamper = nullptr;
    // The retry repeats the older request that failed: 1 to 5 join 6 to 45, and the error is
    // cleared.
    fixture.scrollback.retry();
    ASSERT_TRUE(waitUntil([&] { return !fixture.scrollback.loading(); }));
    EXPECT_FALSE(fixture.scrollback.error());
    EXPECT_EQ(fixture.scrollback.firstSequence(), 1);

    int notified = 0;
    // Connected just before dispose(), so a signal sent by dispose() itself would be counted too.
    QObject::connect(&fixture.scrollback, &ConversationScrollback::changed, [&] { ++notified; });
    fixture.scrollback.dispose();
    fixture.see(view(45));
    // After dispose() the task must still complete, or a caller waiting for the jump would never
    // go on.
    test::runTask(fixture.scrollback.latest());
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(fixture.scrollback.messages().empty());
}

} // namespace
} // namespace brevanta
