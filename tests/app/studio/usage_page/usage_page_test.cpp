/*
 * Drives the usage page and the button that opens it as real widgets, with the ledger giving the
 * relay's answers. A test sets up the ledger, calls openAccounting, builds the page and then waits
 * for the widgets that the new state brings about. Access changes in two ways: recheckAccess moves
 * the clock on so that the accounting asks again, while withdrawAccess puts another device id
 * under it. Widgets are looked up by object name, so renaming one in the page breaks the lookups
 * here.
 */
#include "app/studio/usage_page/usage_page.h"

#include "app/design/kit/page_stack.h"
#include "app/studio/usage_page/usage_entry_button.h"
#include "app/studio/usage_page/usage_page_model.h"
#include "tests/app/studio/usage_page/usage_page_fixture.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/widget_lookup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

class UsagePageTest : public test::UsagePageFixture
{
protected:
    // Lets the accounting ask for access again, now that the relay's answer may have changed.
    void recheckAccess()
    {
        // One second past the period, so that the earlier answer has run out by this clock when
        // the sync below asks.
        clock.advance(UsageAccounting::accessPeriod + 1s);
        // No tick may be under way when the sync is run by hand, or the check after it could read
        // a half-finished state.
        ASSERT_TRUE(waitUntil([&] { return !usage->ticking(); }));
        test::runTask(usage->sync());
        ASSERT_EQ(usage->canView(), ledger.canView);
    }

    // Shows `page` at 800x600 until its report's table is there.
    void showReport(UsagePage &page)
    {
        page.resize(800, 600);
        page.show();
        // A failed ASSERT leaves only this helper and not the test, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE before they touch the table.
        ASSERT_TRUE(waitUntil([&] { return page.findChild<QTableWidget *>(QStringLiteral("usage-items")) != nullptr; }));
    }

    // Under a new device id the accounting withdraws access until the relay answers again.
    void withdrawAccess()
    {
        // The refusal is in place before the id changes, so that a question asked because of
        // changed() already meets it.
        ledger.canView = false;
        view->state.deviceId = QStringLiteral("dev-2");
        emit view->changed();
        ASSERT_TRUE(waitUntil([&] { return !usage->ticking(); }));
    }
};

TEST_F(UsagePageTest, EntryButtonTakesNoRoomUntilTheRelayAllows)
{
    ledger.canView = false;
    openAccounting();
    auto *root = new QWidget;
    auto *row = new QHBoxLayout(root);
    row->addWidget(new QLabel(QStringLiteral("Беседа")));
    // The button is given the accounting but not the stack, so the click further down also shows
    // that it finds the stack it sits in.
    auto *button = new UsageEntryButton(*usage);
    row->addWidget(button);
    PageStack stack(root);
    stack.resize(800, 600);
    stack.show();
    // Measured while the button is hidden: a box layout leaves hidden widgets out of its size
    // hint, so this is the row without the button.
    const int hiddenWidth = row->sizeHint().width();
    EXPECT_FALSE(button->isVisible());

    ledger.canView = true;
    recheckAccess();
    ASSERT_TRUE(waitUntil([&] { return button->isVisible(); }));
    EXPECT_EQ(button->objectName(), QStringLiteral("open-usage"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Расход ИИ"));
    // At least and not exactly, because the layout may add its spacing between label and button
    // once both count.
    EXPECT_GE(row->sizeHint().width(), hiddenWidth + button->sizeHint().width());

    button->click();
    ASSERT_NE(stack.top(), root);
    auto *page = stack.top()->findChild<UsagePage *>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->model()->report().has_value(); }));
    // One query in all: showing the button asked for no report, and opening the page asked once.
    EXPECT_EQ(ledger.reportQueries().size(), 1);
}

TEST_F(UsagePageTest, TheAccountSectionsStartUnfoldedAndStayFoldedOnceFolded)
{
    ledger.report = test::cannedUsageReport(50, 50);
    openAccounting();
    UsagePage page(*usage);
    ASSERT_NO_FATAL_FAILURE(showReport(page));
    // Each section's title, and what it folds.
    const auto parts = [&](const QString &key) -> std::pair<QToolButton *, QWidget *> {
        // Both widgets are looked up afresh on each call, because a new report may bring new
        // widgets and a kept pointer could dangle.
        auto *section = page.findChild<QWidget *>(key);
        if (!section)
            return {};
        // One section folds a table and the other a label. The cast gives both arms of the
        // conditional a common type, which the two pointer types lack by themselves.
        QWidget *folded = key == QStringLiteral("usage-accounts") ? static_cast<QWidget *>(section->findChild<QTableWidget *>())
                                                                   : test::named<QLabel>(*section, UsagePageModel::codexOldRowsText);
        return {section->findChild<QToolButton *>(key + QStringLiteral("-header")), folded};
    };
    const QStringList keys{QStringLiteral("usage-accounts"), QStringLiteral("usage-codex-accounts")};
    for (const QString &key : keys) {
        SCOPED_TRACE(key.toStdString());
        const auto [title, folded] = parts(key);
        ASSERT_TRUE(title && folded);
        EXPECT_TRUE(folded->isVisible()) << "unfolded at first";
        title->click();
        EXPECT_FALSE(folded->isVisible());
    }

    page.findChild<QPushButton *>(QStringLiteral("usage-apply"))->click();
    ASSERT_TRUE(driveUntil([&] { return !page.model()->loading(); }));
    for (const QString &key : keys) {
        SCOPED_TRACE(key.toStdString());
        const auto [title, folded] = parts(key);
        ASSERT_TRUE(title && folded);
        // isVisibleTo leaves out whether the page itself is on screen and tells only whether
        // something below the page hides the widget.
        EXPECT_FALSE(folded->isVisibleTo(&page)) << "still folded in the new report";
        title->click();
        EXPECT_TRUE(folded->isVisibleTo(&page));
    }
}

TEST_F(UsagePageTest, BodyShowsTheReportAndOnlyTheNoticeOnceAccessGoes)
{
    ledger.report = test::cannedUsageReport(50, 50);
    openAccounting();
    UsagePage page(*usage);
    ASSERT_NO_FATAL_FAILURE(showReport(page));
    auto *table = page.findChild<QTableWidget *>(QStringLiteral("usage-items"));
    EXPECT_EQ(table->columnCount(), 14);
    EXPECT_EQ(table->rowCount(), 50);
    // Columns count from zero, so 11 is the twelfth of the 14.
    EXPECT_EQ(table->item(0, 11)->text(), QStringLiteral("USD 0.123457"));
    for (const char *name : {"usage-user-filter", "usage-ai-filter", "usage-apply", "usage-accounts", "usage-codex-accounts"})
        EXPECT_NE(page.findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
    auto *next = page.findChild<QPushButton *>(QStringLiteral("usage-next"));
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->isEnabled());

    // While the next page loads, every control is off.
    ledger.delay = 1s;
    // The delay is set before the click, so that the load lasts long enough for the buttons to be
    // looked at while it runs.
    next->click();
    ASSERT_TRUE(waitUntil([&] { return page.model()->loading(); }));
    for (QPushButton *button : page.findChildren<QPushButton *>()) {
        if (button->isVisible()) {
            EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
        }
    }
    ASSERT_TRUE(driveUntil([&] { return !page.model()->loading(); }));
    ledger.delay = 0ms;

    withdrawAccess();
    // The button's disappearance marks the change of the body. From here on `table` and `next`
    // must not be used, since their widgets may be gone.
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>(QStringLiteral("usage-apply")) == nullptr; }));
    QWidget *denied = page.findChild<QWidget *>(QStringLiteral("usage-denied"));
    ASSERT_NE(denied, nullptr);
    const QList<QLabel *> labels = denied->findChildren<QLabel *>();
    // Exactly one label, so nothing of the report's text may remain beside the notice.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Раздел доступен только разработчикам"));
    EXPECT_EQ(page.findChild<QTableWidget *>(), nullptr);
}

TEST_F(UsagePageTest, TheReportSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    ledger.report = test::cannedUsageReport(5, 5);
    openAccounting();
    UsagePage page(*usage);
    // Set before the page is shown, so that its layout is measured with this font from the start.
    page.setFont(test::studioFont());
    ASSERT_NO_FATAL_FAILURE(showReport(page));
    EXPECT_TRUE(test::settlesAsAScreen(page));
}

} // namespace
} // namespace brevanta
