/*
 * Checks the list of VS Code chats: the helpers that format times, merge a snapshot with the
 * catalogue, search and word a turn's status, and the VscodeChats page that shows the result as
 * cards. The page takes a JSON snapshot with optional callbacks, and a ManualClock drives its
 * refresh timer. Opening a chat goes through a pusher callback, so the tests stand in for the
 * reader: a lambda keeps the input it was given and a Completion decides when that reader closes.
 * ShownChats puts the page in an app window for the press and layout tests.
 */
#include "app/studio/conversation/vscode_chats.h"

#include "app/common/completion.h"
#include "app/common/failures.h"
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_font.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/design/kit/elided_label.h"
#include "app/studio/conversation/vscode_chat_list.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/scoped_environment.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <memory>

namespace brevanta {
namespace {

// Local times in a zone three hours ahead of UTC while it lives.
class ScopedZone
{
public:
    ScopedZone()
    {
        m_environment.emplace();
        // POSIX zone names of this kind have the sign reversed: Etc/GMT-3 is UTC+3.
        m_environment->set("TZ", "Etc/GMT-3");
        // The C library keeps the zone it last read, so a change of TZ needs tzset() to take
        // effect.
        tzset();
    }
    ~ScopedZone()
    {
        // The override has to go before tzset() reads TZ again. Left to the member's own
        // destruction it would go after this body, too late; that is why it sits in an optional.
        m_environment.reset();
        tzset();
    }

private:
    std::optional<test::ScopedEnvironment> m_environment;
};

TEST(VscodeChatListTest, ChatTimeReadsSecondsAndDateTimesInLocalTime)
{
    ScopedZone zone;
    // A text ending in Z is shifted to the zone, 21:07 to 00:07 of the next day, while one without
    // a zone is taken as local already. The upper limit is counted in UTC: 253402300799 is the
    // last second of 9999 there, so its local form already falls in year 10000, and one second
    // more gives an empty string.
    const std::vector<std::pair<Json, QString>> cases{
        {0, QStringLiteral("01.01.1970 · 03:00")},
        {1700000000, QStringLiteral("15.11.2023 · 01:13")},
        // Rounded to the millisecond: 59.9996 s is a whole minute, 59.9994 s is not.
        {59.9996, QStringLiteral("01.01.1970 · 03:01")},
        {59.9994, QStringLiteral("01.01.1970 · 03:00")},
        {"2024-03-05T21:07:00Z", QStringLiteral("06.03.2024 · 00:07")},
        {"2024-03-05 08:09:10", QStringLiteral("05.03.2024 · 08:09")},
        {"вчера", QString()},
        {nullptr, QString()},
        // Seconds beyond the year 9999 are as unreadable as a text, never a date wrapped or far off.
        {253'402'300'799, QStringLiteral("01.01.10000 · 02:59")},
        {253'402'300'800, QString()},
        {1e14, QString()},
        {1e308, QString()},
        {-1e308, QString()},
        {std::numeric_limits<std::int64_t>::max(), QString()},
        {std::numeric_limits<std::int64_t>::min(), QString()},
    };
    for (const auto &[value, shown] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(chatTime(value), shown);
    }
}

TEST(VscodeChatListTest, ASnapshotChatTakesTheCataloguesValuesAndNewOnesComeLast)
{
    // The number 1 and the text "1" are the same chat, so the first and third entries collapse
    // into one.
    const Json snapshot = Json::array({{{"id", 1}, {"name", "старое"}, {"messages", {{{"text", "привет"}}}}},
                                       {{"id", "2"}, {"name", "второй"}},
                                       {{"id", "1"}, {"name", "первый"}, {"messages", {{{"text", "привет"}}}}}});
    const JsonArray catalog{Json{{"id", "9"}, {"name", "из каталога"}}, Json{{"id", "1"}, {"name", "каталог"}, {"archived", true}}};
    const JsonArray merged = mergeVscodeChats(snapshot, catalog);
    ASSERT_EQ(merged.size(), 3u);
    // The merged chat keeps the place of its first entry and a text id. The catalogue's name wins
    // and its archived flag is added, while the messages, which the catalogue does not carry,
    // survive from the snapshot.
    EXPECT_EQ(merged[0], (Json{{"id", "1"}, {"name", "каталог"}, {"messages", {{{"text", "привет"}}}}, {"archived", true}}));
    EXPECT_EQ(merged[1]["name"], "второй");
    EXPECT_EQ(merged[2]["name"], "из каталога");
    // A null snapshot with an empty catalogue gives an empty list and does not throw.
    EXPECT_TRUE(mergeVscodeChats(Json(), {}).empty());
}

TEST(VscodeChatListTest, SearchLooksAtTheNameAndEveryMessage)
{
    // The query "сборка ошибка" matches although one word is in the name and the other in the
    // first message, so the fields are not searched in isolation.
    const Json chat{{"name", "Сборка"}, {"messages", {{{"text", "ошибка линковки"}}, {{"text", "исправлено"}}}}};
    for (const auto &[query, matches] : std::vector<std::pair<QString, bool>>{
             {QStringLiteral("  ЛИНКОВКИ "), true},
             {QStringLiteral("сборка ошибка"), true},
             {QStringLiteral(""), true},
             {QStringLiteral("тесты"), false}}) {
        SCOPED_TRACE(query.toStdString());
        EXPECT_EQ(vscodeChatMatches(chat, query), matches);
    }
}

TEST(VscodeChatListTest, TurnStatusWords)
{
    EXPECT_EQ(turnStatusWord("completed"), QStringLiteral("завершён"));
    EXPECT_EQ(turnStatusWord("interrupted"), QStringLiteral("прерван"));
    EXPECT_EQ(turnStatusWord("failed"), QStringLiteral("ошибка"));
    EXPECT_EQ(turnStatusWord("inProgress"), QStringLiteral("был в работе"));
    // Null and a status outside the four above share the same words.
    EXPECT_EQ(turnStatusWord(nullptr), QStringLiteral("нет данных"));
    EXPECT_EQ(turnStatusWord("cancelled"), QStringLiteral("нет данных"));
}

// Stands in for the server's catalogue. Both pointers are taken by value, so the coroutine and the
// test share the counter and the answer however long either lives.
QCoro::Task<JsonArray> catalogAnswer(std::shared_ptr<int> calls, std::shared_ptr<std::optional<JsonArray>> next)
{
    ++*calls;
    // Tests the optional behind the pointer, not the pointer. An optional without a value makes
    // the call fail; one holding an empty array is a successful answer.
    if (!*next)
        throw RelayFailure(503, QStringLiteral("нет связи"));
    co_return **next;
}

// Plays an open reader. The result is read after closing completes, so a test can still change it
// while the reader is open, and giving the test's own variable a new Completion leaves earlier
// readers on theirs.
QCoro::Task<bool> readerResult(std::shared_ptr<Completion> closing, std::shared_ptr<bool> result)
{
    co_await *closing;
    co_return *result;
}

QCoro::Task<bool> continuedTrue(Json)
{
    co_return true;
}

// Chat "a" has every field the cards show. Chat "b" has no messages and no turn status, and its
// time cannot be parsed, so it exercises the fallbacks.
Json snapshotData()
{
    return Json{{"vscode_chats",
                 Json::array({{{"id", "a"}, {"name", "Первый"}, {"last_turn_status", "completed"},
                               {"messages", {{{"text", "старый"}}, {{"text", "последний ответ"}}}}, {"updated_at", 0}},
                              {{"id", "b"}, {"name", "Второй"}, {"archived", true}, {"updated_at", "никогда"}}})},
                {"vscode_checked_at", "2024-03-05T21:07:00Z"},
                {"vscode_error", nullptr}};
}

TEST(VscodeChatsTest, TheCatalogueRefreshesEveryTenSecondsAndKeepsItsLastListOnFailure)
{
    test::ManualClock clock;
    auto calls = std::make_shared<int>(0);
    auto next = std::make_shared<std::optional<JsonArray>>(JsonArray{Json{{"id", "c"}, {"name", "Третий"}}});
    // Construction already asks for the catalogue once. catalogAnswer() does not suspend, so by
    // the next line there are three cards: a and b from the snapshot and c from the catalogue.
    VscodeChats page({snapshotData(), {}, {}, {}, [=] { return catalogAnswer(calls, next); }}, {}, clock);
    EXPECT_EQ(*calls, 1);
    EXPECT_TRUE(page.model().timerRunning());
    ASSERT_EQ(page.cards().size(), 3);

    // Empties the optional and keeps the shared pointer, so the next call throws.
    next->reset();
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(*calls, 2);
    EXPECT_EQ(page.model().catalogError(), QStringLiteral("Не удалось обновить полный каталог. Повторите подключение."));
    EXPECT_EQ(page.cards().size(), 3) << "the last catalogue stays";
    EXPECT_FALSE(page.model().refreshing());

    *next = JsonArray{};
    // An empty list counts as an answer, so this refresh clears the error of the one before.
    clock.advance(std::chrono::seconds(10));
    EXPECT_FALSE(page.model().catalogError());
}

TEST(VscodeChatsTest, WithoutACatalogueNothingRefreshes)
{
    test::ManualClock clock;
    VscodeChats page({snapshotData(), {}, {}, {}, {}}, {}, clock);
    EXPECT_FALSE(page.model().timerRunning());
    EXPECT_EQ(clock.activeTimers(), 0);
    // Asking by hand with no catalogue callback is harmless: it leaves no refresh running and
    // reports no error.
    QCoro::Task<> refreshing = page.model().refreshCatalog();
    EXPECT_FALSE(page.model().refreshing());
    EXPECT_FALSE(page.model().catalogError());
}

TEST(VscodeChatsTest, CardsShowTheChatsAndTheSearchFiltersThem)
{
    // The expected times depend on this zone, so it is set before the page is built and outlives
    // it.
    ScopedZone zone;
    test::ManualClock clock;
    VscodeChats page({snapshotData(), {}, {}, {}, {}}, {}, clock);
    const auto cards = page.model().cards();
    ASSERT_EQ(cards.size(), 2u);
    // The last entry of the messages array is shown, not the first.
    EXPECT_EQ(cards[0].lastMessage, QStringLiteral("последний ответ"));
    EXPECT_EQ(cards[0].statusLine, QStringLiteral("Последний записанный ход: завершён"));
    EXPECT_EQ(cards[0].time, QStringLiteral("01.01.1970 · 03:00"));
    EXPECT_TRUE(cards[1].archived);
    EXPECT_FALSE(cards[1].time) << "a time that does not parse gives no time line";
    EXPECT_FALSE(cards[1].lastMessage);
    EXPECT_EQ(cards[1].statusLine, QStringLiteral("Последний записанный ход: нет данных"));
    EXPECT_EQ(page.model().checkedLine(), QStringLiteral("Данные проверены: 06.03.2024 · 00:07"));

    // The word stands in a message and not in the chat's name; outer spaces and case are ignored
    // as in vscodeChatMatches().
    page.searchField()->setText(QStringLiteral(" ПОСЛЕДНИЙ "));
    EXPECT_EQ(page.cards().size(), 1);
    page.searchField()->setText(QStringLiteral("нет такого"));
    EXPECT_EQ(page.cards().size(), 0);
    EXPECT_EQ(page.model().emptyText(), QStringLiteral("По этому запросу чатов нет."));
    page.model().setData(Json{{"vscode_chats", Json::array()}, {"vscode_error", "Codex не отвечает"}});
    // The search text is still in the field. With no chats at all the advice to connect takes the
    // place of the words about the query.
    EXPECT_EQ(page.model().emptyText(),
              QStringLiteral("Нет доступных чатов VS Code. Подключите Codex на компьютере и обновите список."));
    EXPECT_EQ(page.model().computerError(), QStringLiteral("Codex не отвечает"));
    // The new data has no vscode_checked_at, so the line goes and does not keep the earlier time.
    EXPECT_FALSE(page.model().checkedLine());
}

TEST(VscodeChatsTest, OpeningAChatPushesTheReaderAndReportsAContinue)
{
    test::ManualClock clock;
    auto closing = std::make_shared<Completion>();
    auto result = std::make_shared<bool>(true);
    std::optional<VscodeHistoryReaderModel::Input> pushed;
    int continued = 0;
    // Keeps the input so that the test can act as the reader. It reads closing at the moment of
    // the call, so an open waits on whichever Completion is current then.
    const auto push = [&](VscodeHistoryReaderModel::Input input) {
        pushed = std::move(input);
        return readerResult(closing, result);
    };
    auto page = std::make_unique<VscodeChats>(
        VscodeChatsModel::Input{snapshotData(), continuedTrue, [&] { ++continued; }, {}, {}}, push, clock);
    // Runs as far as the pusher before returning, then stays suspended until closing completes.
    // That is why pushed can be checked on the next line.
    QCoro::Task<> opening = page->model().openChat(snapshotData()["vscode_chats"][0]);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->chat["id"], "a");
    ASSERT_TRUE(pushed->onContinue);
    EXPECT_TRUE(test::runTask(pushed->onContinue(pushed->chat)));
    closing->complete();
    // The page reports a continue when the reader closes with true.
    EXPECT_EQ(continued, 1);

    // The embedder stopped continuing chats while a reader was open: its continue is refused in words.
    closing = std::make_shared<Completion>();
    QCoro::Task<> stale = page->model().openChat(snapshotData()["vscode_chats"][0]);
    // Takes the continuer away after the reader already got its callback. The reader therefore
    // still offers to continue, and the refusal comes from the call itself.
    page->model().setContinuer({});
    VscodeHistoryReaderModel reader(*pushed, clock);
    ASSERT_TRUE(reader.canContinue());
    test::runTask(reader.continueChat());
    EXPECT_EQ(reader.error(), std::optional(QStringLiteral("Источник чата изменился. Откройте его заново.")));
    *result = false;
    // The reader closes with false this time, so the count stays at 1.
    closing->complete();
    EXPECT_EQ(continued, 1);
    *result = true;
    page->model().setContinuer(continuedTrue);

    // The page went while its reader was open: a continue is refused and nothing is reported.
    closing = std::make_shared<Completion>();
    QCoro::Task<> again = page->model().openChat(snapshotData()["vscode_chats"][1]);
    EXPECT_EQ(pushed->chat["id"], "b");
    // Destroys the page while openChat() is still suspended, so both the pushed callback and the
    // waiting coroutine outlive it.
    page.reset();
    EXPECT_EQ(test::failureMessage([&] { test::runTask(pushed->onContinue(pushed->chat)); }),
              QStringLiteral("Источник чата изменился. Откройте его заново."));
    // The result was set back to true, so it is the page's absence that keeps the count at 1 when
    // the coroutine resumes.
    closing->complete();
    EXPECT_EQ(continued, 1);

    closing = std::make_shared<Completion>();
    VscodeChats withoutContinue({snapshotData(), {}, {}, {}, {}}, push, clock);
    QCoro::Task<> reading = withoutContinue.model().openChat(snapshotData()["vscode_chats"][0]);
    // Without a continuer the reader gets an empty callback, not one that refuses when called.
    EXPECT_FALSE(pushed->onContinue) << "the reader shows no continue button";
    closing->complete();
}

// The studio's window over chats whose texts are long and of several lines, at a narrow width.
struct ShownChats
{
    explicit ShownChats(VscodeChatsModel::ReaderPusher push)
    {
        QString longName;
        // Forty times 18 characters give a name of 720, far more than two lines hold at this
        // width. The double space inside it is checked later.
        for (int word = 0; word < 40; ++word)
            longName += QStringLiteral("длинное  название ");
        Json data = snapshotData();
        data["vscode_chats"][0]["name"] = longName.toStdString();
        // Appended last, so this is the message the card shows. Its four lines, tab and double
        // space test how elision treats white space.
        data["vscode_chats"][0]["messages"].push_back({{"text", "первая\tстрока\nвторая  строка\nтретья\nчетвёртая"}});
        page = new VscodeChats({data, {}, {}, {}, {}}, std::move(push), clock);
        // Under a theme that spaces body lines, as the studio's are, plain paragraphs are rich text.
        AppearanceTheme spaced = materialTheme(courseSansFamily);
        spaced.bodyLineHeightPercent = 160;
        frame.emplace(nullptr, page, spaced, QStringLiteral("Kelvaro"));
        frame->resize(420, 900);
        frame->show();
    }

    // The laid-out label of the card `key` whose whole text starts with `start`.
    ElidedLabel *line(const QString &key, const QString &start) const
    {
        auto *card = page->findChild<QWidget *>(QStringLiteral("vscode-chat-") + key);
        // A missing card gives an empty list and so a null result, which the callers assert on.
        for (ElidedLabel *label : card ? card->findChildren<ElidedLabel *>() : QList<ElidedLabel *>())
            if (label->fullText().startsWith(start))
                return label;
        return nullptr;
    }

    // Declared before the frame and so destroyed after it: the clock the page was built with still
    // exists while the window goes down.
    test::ManualClock clock;
    VscodeChats *page;
    std::optional<AppearanceApp> frame;
};

TEST(VscodeChatsTest, APressOnACardsTextThroughTheWindowOpensTheChat)
{
    auto closing = std::make_shared<Completion>();
    auto result = std::make_shared<bool>(false);
    std::vector<Json> opened;
    ShownChats shown([&](VscodeHistoryReaderModel::Input input) {
        opened.push_back(input.chat);
        return readerResult(closing, result);
    });
    // Two labels of the same card are pressed, title and message. The first reader is still open
    // at the second press, as closing completes after the loop.
    for (const QString &start : {QStringLiteral("длинное"), QStringLiteral("первая")}) {
        SCOPED_TRACE(start.toStdString());
        ElidedLabel *text = shown.line(QStringLiteral("a"), start);
        ASSERT_TRUE(text);
        const std::size_t before = opened.size();
        // Sent to the native window and not to the label, so the press has to find its way through
        // the widgets above and around the text, as a user's would.
        QTest::mouseClick(shown.frame->windowHandle(), Qt::LeftButton, {},
                          text->mapTo(&*shown.frame, text->rect().center()));
        // Waits for exactly one more chat, so a press that opened it twice would not pass
        // unnoticed once the count is past it.
        ASSERT_TRUE(test::waitUntil([&] { return opened.size() == before + 1; }));
        EXPECT_EQ(opened.back()["id"], "a");
    }
    closing->complete();
}

TEST(VscodeChatsTest, ACardShowsItsTitleAndLastMessageInAtMostTwoLinesWithTheirWhiteSpace)
{
    ShownChats shown([](VscodeHistoryReaderModel::Input) { return continuedTrue(Json()); });
    ElidedLabel *title = shown.line(QStringLiteral("a"), QStringLiteral("длинное"));
    ElidedLabel *message = shown.line(QStringLiteral("a"), QStringLiteral("первая"));
    ASSERT_TRUE(title);
    ASSERT_TRUE(message);
    EXPECT_TRUE(title->fullText().contains(QStringLiteral("длинное  название")));
    EXPECT_EQ(message->fullText(), QStringLiteral("первая\tстрока\nвторая  строка\nтретья\nчетвёртая"));
    for (ElidedLabel *label : {title, message}) {
        // The text is shortened during layout, so the check waits until the shown text differs
        // from the full one.
        ASSERT_TRUE(test::waitUntil([&] { return label->shownText() != label->fullText(); }));
        const QStringList lines = label->shownText().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), 2) << label->shownText().toStdString();
        EXPECT_TRUE(lines.back().endsWith(QStringLiteral("…"))) << lines.back().toStdString();
        EXPECT_GE(label->height(), 2 * label->fontMetrics().lineSpacing()) << "both lines are shown, not cut by height";
    }
    // The second line fits by itself; its ellipsis stands for the third and fourth lines that were
    // dropped.
    EXPECT_EQ(message->shownText(), QStringLiteral("первая\tстрока\nвторая  строка…")) << "its own breaks and spaces kept";
}

TEST(VscodeChatsTest, ThePageOfLongCardsSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    // The window's theme names this font family, so it is loaded before the window is built and
    // its texts are measured.
    loadCourseSans();
    ShownChats shown([](VscodeHistoryReaderModel::Input) { return continuedTrue(Json()); });
    EXPECT_TRUE(test::settlesAsAScreen(*shown.frame));
}

} // namespace
} // namespace brevanta
