/*
 * Tests the model behind the usage page from its filters and pager through to the query the relay
 * receives, and from the reply back to the texts shown. The fixture's ledger holds the report to
 * serve and records the queries, so a test sets the report first, acts on the page and then looks
 * at both ends. Changing a filter only drops the shown report; a request goes out on opening, on
 * fetch() and on a pager step. Delayed replies wait on the manual clock and need driveUntil(),
 * which moves it, while prompt ones need only waitUntil().
 */
#include "app/studio/usage_page/usage_page_model.h"

#include "tests/app/studio/usage_page/usage_page_fixture.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::waitUntil;

// The local day of the fixture's clock, written in UTC. Midnight of 15 December three hours east
// is 21:00 UTC on the 14th, and the end is the following midnight, 21:00 UTC on the 15th. The
// colons are percent-encoded as %3A.
const QString today = QStringLiteral("start=2026-12-14T21%3A00%3A00.000Z&end=2026-12-15T21%3A00%3A00.000Z");

// Adds a ready page to the accounting fixture. Pages live in the test bodies, so they are gone
// before the fixture's destructor releases the accounting they were built on.
class UsagePageModelTest : public test::UsagePageFixture
{
protected:
    // Opens the page over an accounting that may view usage and waits for its first report.
    std::unique_ptr<UsagePageModel> openPage(Json report = test::cannedUsageReport(3))
    {
        // Has to be in place before the page exists, because the page asks for its first report on
        // opening.
        ledger.report = std::move(report);
        openAccounting();
        auto page = std::make_unique<UsagePageModel>(*usage);
        // An expectation and not an assertion: GoogleTest's fatal assertions work only in
        // functions that return void.
        EXPECT_TRUE(waitUntil([&] { return page->report().has_value() && !page->loading(); }));
        return page;
    }

    // Every report query since the start of the test, oldest first. The one from opening is at
    // index 0, so a test's own first request is at index 1.
    QStringList queries() const { return ledger.reportQueries(); }
};

TEST_F(UsagePageModelTest, OpeningFetchesTodayAtOnce)
{
    const auto page = openPage();
    // Nobody has called fetch() here; opening alone sent the query.
    ASSERT_EQ(queries().size(), 1);
    EXPECT_EQ(queries()[0], today + QStringLiteral("&operation=all&offset=0&limit=50"));
    EXPECT_EQ(page->startText(), QStringLiteral("С: 15.12.2026 00:00"));
    EXPECT_EQ(page->endText(), QStringLiteral("До: 16.12.2026 00:00"));
    EXPECT_EQ(page->items().size(), 3u);
    EXPECT_EQ(page->accounts().size(), 2u);
    EXPECT_EQ(page->codexAccounts().size(), 2u);
    EXPECT_FALSE(page->errorText());
}

TEST_F(UsagePageModelTest, PageWithoutAccessFetchesNothing)
{
    // Set before the accounting opens, since its first access check reads this.
    ledger.canView = false;
    openAccounting();
    UsagePageModel page(*usage);
    // Even an explicit fetch stays away from the relay without access.
    runTask(page.fetch());
    EXPECT_FALSE(page.canView());
    EXPECT_TRUE(queries().isEmpty());
    EXPECT_FALSE(page.report());
}

TEST_F(UsagePageModelTest, InvertedPeriodIsRefusedBeforeAnyRequest)
{
    const auto page = openPage();
    const std::size_t ingests = ledger.ingests().size();
    // Used for both ends, so the refused period is empty rather than reversed: an end equal to the
    // start is already too early.
    const QDateTime ten(QDate(2026, 12, 15), QTime(10, 0), Qt::LocalTime);
    page->setStart(ten);
    page->setEnd(ten);
    runTask(page->fetch());
    EXPECT_EQ(page->errorText(), QStringLiteral("Конец периода должен быть позже начала"));
    // The one query is still the one from opening.
    EXPECT_EQ(queries().size(), 1);
    EXPECT_EQ(ledger.ingests().size(), ingests) << "not even the sync runs";
    EXPECT_FALSE(page->loading());
}

TEST_F(UsagePageModelTest, FilterChangeDropsTheReportAndFetchesOnlyOnShow)
{
    // The second argument is the offset of the next page; without it the pager could not move on.
    const auto page = openPage(test::cannedUsageReport(3, 50));
    page->nextPage();
    // Waits for the query and for the end of loading. The query alone is recorded before the reply
    // has been applied.
    ASSERT_TRUE(waitUntil([&] { return queries().size() == 2 && !page->loading(); }));
    ASSERT_EQ(page->offset(), 50);

    page->setOperationFilter(QStringLiteral("coding"));
    EXPECT_FALSE(page->report());
    // An offset counts rows under the old filter, so the new one has to start at the first page.
    EXPECT_EQ(page->offset(), 0);
    // Lets the accounting come to rest before the queries are counted.
    ASSERT_TRUE(waitUntil([&] { return !usage->ticking(); }));
    EXPECT_EQ(queries().size(), 2) << "nothing is asked before Показать";

    runTask(page->fetch());
    ASSERT_EQ(queries().size(), 3);
    EXPECT_EQ(queries()[2], today + QStringLiteral("&operation=coding&offset=0&limit=50"));
    EXPECT_TRUE(page->report());
}

TEST_F(UsagePageModelTest, PresetsEndAtTomorrowsMidnight)
{
    const auto page = openPage();
    // Seven days including today: the end stays at midnight of the 16th and the start goes back to
    // the 9th, which is 21:00 UTC on the 8th.
    page->choosePreset(7);
    EXPECT_EQ(page->startText(), QStringLiteral("С: 09.12.2026 00:00"));
    EXPECT_EQ(page->endText(), QStringLiteral("До: 16.12.2026 00:00"));
    runTask(page->fetch());
    EXPECT_TRUE(queries().last().startsWith(
        QStringLiteral("start=2026-12-08T21%3A00%3A00.000Z&end=2026-12-15T21%3A00%3A00.000Z&")));
}

TEST_F(UsagePageModelTest, PagerWalksTheRelaysOffsetsAndKeepsThePageWhileLoading)
{
    const auto page = openPage(test::cannedUsageReport(50, 50));
    EXPECT_FALSE(page->canGoBack());
    EXPECT_TRUE(page->canGoForward());
    EXPECT_EQ(page->pageText(), QStringLiteral("Страница 1"));

    // Prepared before the step, because the request for the second page is answered with whatever
    // the ledger holds then.
    ledger.report = test::cannedUsageReport(50, 100);
    page->nextPage();
    ASSERT_TRUE(waitUntil([&] { return queries().size() == 2 && !page->loading(); }));
    EXPECT_TRUE(queries()[1].endsWith(QStringLiteral("&offset=50&limit=50")));
    // With 50 rows a page, offset 50 is page 2.
    EXPECT_EQ(page->pageText(), QStringLiteral("Страница 2"));

    // The next page is slow: the present one stays shown meanwhile.
    ledger.report = test::cannedUsageReport(7);
    // The reply now waits for a second of manual time, which leaves the loading state open to the
    // checks below.
    ledger.delay = 1s;
    page->nextPage();
    EXPECT_TRUE(page->loading());
    EXPECT_TRUE(page->report());
    // Both directions are off while loading, so a second press cannot move the offset under the
    // request in flight.
    EXPECT_FALSE(page->canGoBack());
    EXPECT_FALSE(page->canGoForward());
    // These are still the rows of page 2.
    EXPECT_EQ(page->items().size(), 50u);
    ASSERT_TRUE(driveUntil([&] { return !page->loading(); }));
    EXPECT_TRUE(queries()[2].endsWith(QStringLiteral("&offset=100&limit=50")));
    EXPECT_EQ(page->pageText(), QStringLiteral("Страница 3"));
    EXPECT_EQ(page->items().size(), 7u);
    EXPECT_FALSE(page->canGoForward()) << "has_more is false";
    EXPECT_TRUE(page->canGoBack());

    ledger.delay = 0ms;
    // Goes back by one page size, from offset 100 to 50.
    page->previousPage();
    ASSERT_TRUE(waitUntil([&] { return queries().size() == 4 && !page->loading(); }));
    EXPECT_TRUE(queries()[3].endsWith(QStringLiteral("&offset=50&limit=50")));
}

TEST_F(UsagePageModelTest, RepliesOfTheWrongShapeLeaveThePageUsable)
{
    // has_more is true but the next offset is a text, the account lists hold the wrong types and
    // there is no summary at all.
    const auto page = openPage(Json{{"has_more", true}, {"next_offset", "50"}, {"codex_accounts", 3}, {"accounts", {1, "x"}}});
    EXPECT_FALSE(page->canGoForward()) << "no integer next offset";
    EXPECT_TRUE(page->items().empty());
    EXPECT_TRUE(page->accounts().empty());
    // Nine tiles stay, each able to show a dash, where the canned report gives fourteen.
    EXPECT_EQ(page->tiles().size(), 9u);
    EXPECT_EQ(page->tiles()[0].value, QStringLiteral("—"));
    // This line disappears without its figures, while the lines checked below stay and show
    // dashes.
    EXPECT_FALSE(page->aiCoverageLine());
    EXPECT_EQ(page->apiLine(), QStringLiteral("Оценка API: — · минимум — · максимум — · среднее —"));
    EXPECT_EQ(page->rateLine(), QStringLiteral("Тариф известен для — из — измеренных поручений. Проверка тарифов: нет данных."));
    EXPECT_EQ(page->categoryLines()[0], QStringLiteral("кодинг: — поручений · среднее — токенов"));
    EXPECT_EQ(page->sourcesLine(), QStringLiteral("Источников учёта: —; недавно на связи: —."));
}

TEST_F(UsagePageModelTest, CountsTakeTheirPluralForms)
{
    // One count put in three places of the report, with the fragment of text expected from each.
    struct Case
    {
        int count;
        const char *coverage;
        const char *rate;
        const char *category;
    };
    // Russian picks the form by the last digits: 21 goes with 1, but 11 does not. After the
    // prepositions in the first two texts there are two forms, so 3 reads like 11; the category
    // line has three and sets 3 apart.
    const Case cases[] = {
        {1, "у 1 поручения;", "из 1 измеренного поручения.", "кодинг: 1 поручение · среднее 1 токен"},
        {21, "у 21 поручения;", "из 21 измеренного поручения.", "кодинг: 21 поручение · среднее 21 токен"},
        {3, "у 3 поручений;", "из 3 измеренных поручений.", "кодинг: 3 поручения · среднее 3 токена"},
        {11, "у 11 поручений;", "из 11 измеренных поручений.", "кодинг: 11 поручений · среднее 11 токенов"},
        {0, "у 0 поручений;", "из 0 измеренных поручений.", "кодинг: 0 поручений · среднее 0 токенов"},
    };
    for (const Case &shown : cases) {
        SCOPED_TRACE(shown.count);
        Json report = test::cannedUsageReport(3);
        report["summary"]["measured_requests"] = shown.count;
        report["summary"]["ai_account_coverage"]["observed_requests"] = shown.count;
        // Replaces the whole group, so the same number serves as the count of requests and as the
        // mean.
        report["groups"]["coding"] = {{"requests", shown.count}, {"tokens", {{"mean", shown.count}}}};
        // A new page each round; the one before went away at the end of its round.
        const auto page = openPage(report);
        EXPECT_TRUE(page->aiCoverageLine().value_or(QString()).contains(QString::fromUtf8(shown.coverage)))
            << page->aiCoverageLine().value_or(QString()).toStdString();
        EXPECT_TRUE(page->rateLine().contains(QString::fromUtf8(shown.rate))) << page->rateLine().toStdString();
        EXPECT_EQ(page->categoryLines()[0].toStdString(), shown.category);
    }
}

TEST_F(UsagePageModelTest, SummaryAndDirectoriesReadTheReport)
{
    const auto page = openPage();
    EXPECT_EQ(page->summaryTitle(), QStringLiteral("Все пользователи · выбранный период"));
    const std::vector<UsagePageModel::Tile> tiles = page->tiles();
    // More than the nine tiles of a report without a summary, and the indexes used below depend on
    // this number.
    ASSERT_EQ(tiles.size(), 14u);
    EXPECT_EQ(tiles[3].label, QStringLiteral("Всего токенов"));
    EXPECT_EQ(tiles[3].value, QStringLiteral("6210000"));
    EXPECT_EQ(tiles[11].label, QStringLiteral("Среднее"));
    EXPECT_EQ(tiles[11].value, QStringLiteral("12.3"));
    EXPECT_EQ(page->aiCoverageLine().value_or(QString()).toStdString(),
              std::string("Аккаунт Codex зафиксирован у 3 поручений; не зафиксирован или менялся у 0."));
    EXPECT_EQ(page->apiLine(), QStringLiteral("Оценка API: USD 1.500000 · минимум USD 0.010000 · максимум USD "
                                              "0.900000 · среднее USD 0.030000"));
    EXPECT_EQ(page->rateLine(),
              QStringLiteral("Тариф известен для 3 из 3 измеренных поручений. Проверка тарифов: 2026-12-01."));
    // A fraction always takes the form seen here, whatever its digits, whereas 33 is chosen by its
    // last digit.
    EXPECT_EQ(page->categoryLines()[0].toStdString(), "кодинг: 33 поручения · среднее 124100.3 токена");
    // The same ending as above for another reason: 1234 is whole and ends in 4, which takes the
    // form used for 2 to 4. 17 falls among the teens and takes the form for many.
    EXPECT_EQ(page->categoryLines()[1].toStdString(), "бытовуха: 17 поручений · среднее 1234 токена");
    EXPECT_EQ(page->sourcesLine(), QStringLiteral("Источников учёта: 3; недавно на связи: 2. AI-исполнителей без "
                                                  "свежего учёта: 1. Обновите эти устройства."));
    EXPECT_EQ(page->accountsTitle(), QStringLiteral("Логины Kelvaro: 2"));
    // Name, number of requests and coverage; the last text is what a coverage state without a
    // wording of its own falls back to.
    EXPECT_EQ(page->accountRows()[1], (std::array<QString, 3>{QStringLiteral("boris"), QStringLiteral("20"),
                                                              QStringLiteral("Счётчики ещё не поступали")}));
    const std::vector<UsagePageModel::CodexEntry> codex = page->codexEntries();
    ASSERT_EQ(codex.size(), 2u);
    EXPECT_EQ(codex[0].title, QStringLiteral("anna@example.org · anna"));
    EXPECT_EQ(codex[0].subtitle, QStringLiteral("Сейчас подключён · привязанных поручений за период: 30"));
    EXPECT_EQ(codex[1].subtitle, QStringLiteral("Ранее наблюдался · привязанных поручений за период: 20"));
}

TEST_F(UsagePageModelTest, AgentAccountFilterAbsentFromTheReportIsKept)
{
    Json report = test::cannedUsageReport(1);
    // The same account twice: listed once, at its first place, with its last label.
    report["codex_accounts"].push_back({{"id", "acc-1"}, {"label", "anna (renamed)"}, {"username", "anna"}});
    const auto page = openPage(report);
    // No account in the report has this id, yet the filter must be sent and must stay selectable.
    page->chooseAiAccount(QStringLiteral("acc-gone"));
    runTask(page->fetch());
    EXPECT_TRUE(queries().last().endsWith(QStringLiteral("&ai_account_id=acc-gone")));
    const std::vector<UsagePageModel::AiChoice> choices = page->aiChoices();
    // Copied into pairs, so that one comparison covers texts, ids and order together.
    std::vector<std::pair<QString, std::optional<QString>>> seen;
    for (const auto &choice : choices)
        seen.emplace_back(choice.text, choice.accountId);
    // No id means no filter, whereas unknown is a filter value of its own. The chosen but absent
    // account comes after these two and before the accounts of the report.
    EXPECT_EQ(seen, (std::vector<std::pair<QString, std::optional<QString>>>{
                        {QStringLiteral("Все аккаунты Codex"), std::nullopt},
                        {QStringLiteral("Аккаунт не зафиксирован"), QStringLiteral("unknown")},
                        {QStringLiteral("Выбранный аккаунт (нет записей)"), QStringLiteral("acc-gone")},
                        {QStringLiteral("anna (renamed)"), QStringLiteral("acc-1")},
                        {QStringLiteral("boris@example.org"), QStringLiteral("acc-2")},
                    }));
}

TEST_F(UsagePageModelTest, ChoosingAUserClearsTheAccountFilter)
{
    const auto page = openPage();
    // Chosen first, so that there is a filter for the choice of a user to clear.
    page->chooseAiAccount(QStringLiteral("acc-1"));
    page->chooseUser(9);
    EXPECT_FALSE(page->aiAccountFilter());
    EXPECT_EQ(page->userFilter(), 9);
    // The name is already known before the next fetch.
    EXPECT_EQ(page->summaryTitle(), QStringLiteral("Пользователь: boris"));
    runTask(page->fetch());
    // The user's id directly follows the limit and ends the query, so no account filter trails
    // behind it.
    EXPECT_TRUE(queries().last().endsWith(QStringLiteral("&offset=0&limit=50&user_id=9")));
    ASSERT_EQ(page->userChoices().size(), 3u);
    // boris is the second account of the report, but one entry stands ahead of the accounts here,
    // so he is at index 2.
    EXPECT_EQ(page->userChoices()[2].text, QStringLiteral("boris"));
    EXPECT_EQ(page->userChoices()[2].userId, 9);
}

TEST_F(UsagePageModelTest, FailedReportShowsTheErrorWithoutAReport)
{
    const auto page = openPage();
    // Set after the page has opened: the first report arrives normally and only the next request
    // meets the failure.
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/usage/report"),
                [](const test::RelayRequest &) { return test::RelayReply::json({{"detail", "boom"}}, 500); });
    runTask(page->fetch());
    // The earlier report goes too, so that old figures are not shown beside the error.
    EXPECT_FALSE(page->report());
    // A fixed text; the detail sent by the relay does not reach the user.
    EXPECT_EQ(page->errorText(), QStringLiteral("Не удалось получить статистику. Проверьте связь и доступ."));
    EXPECT_FALSE(page->loading());
}

// What happens to the page while its request is still waiting for the reply.
enum class Interruption { Withdrawn, NewIdentity, Closed };

// Combines the page fixture with a parameter, so that one test body runs for each kind of
// interruption.
class UsagePageInterruptionTest : public UsagePageModelTest, public ::testing::WithParamInterface<Interruption>
{
};

// A fetch in flight when access goes, the identity changes or the page closes applies nothing.
TEST_P(UsagePageInterruptionTest, FetchInFlightAppliesNothing)
{
    const auto page = openPage();
    // Drops the report from opening. Any report found at the end could then have come only from
    // the interrupted fetch.
    page->setOperationFilter(QStringLiteral("household"));
    ledger.delay = 1s;
    // The task is held and not run to its end, because the interruption has to happen in between.
    QCoro::Task<> fetching = page->fetch();
    // The second query has reached the relay but its reply is held back by the delay, so the fetch
    // is in flight from here on.
    ASSERT_TRUE(driveUntil([&] { return queries().size() == 2; }));
    switch (GetParam()) {
    case Interruption::Withdrawn:
        ledger.canView = false;
        // The changed device makes the accounting check access again, and this time the ledger
        // refuses it.
        view->state.deviceId = QStringLiteral("dev-withdrawn");
        // The state is a plain field; nothing learns of the new value until this signal is sent.
        emit view->changed();
        break;
    case Interruption::NewIdentity:
        // Access stays granted here. The identity alone makes the awaited reply out of date.
        view->state.deviceId = QStringLiteral("dev-new");
        emit view->changed();
        break;
    case Interruption::Closed:
        page->close();
        break;
    }
    // Waits for the accounting as well, since the changed identity sets it working beside the
    // fetch.
    ASSERT_TRUE(driveUntil([&] { return fetching.isReady() && !usage->ticking(); }));
    EXPECT_FALSE(page->report());
    // A closed page is left as the fetch found it; an open one is usable again.
    EXPECT_EQ(page->loading(), GetParam() == Interruption::Closed);
    EXPECT_FALSE(page->errorText());
    // Only the withdrawal takes the right to view away; a closed page still reports it.
    EXPECT_EQ(page->canView(), GetParam() != Interruption::Withdrawn);
    // One query from opening and the interrupted one.
    EXPECT_EQ(queries().size(), 2) << "the page does not fetch again by itself";
}

// Runs the test once for each value of the enum; a new kind of interruption has to be added here
// too.
INSTANTIATE_TEST_SUITE_P(Each, UsagePageInterruptionTest,
                         ::testing::Values(Interruption::Withdrawn, Interruption::NewIdentity, Interruption::Closed));

} // namespace
} // namespace brevanta
