/*
 * Checks the studio home's layout, panels, dialogs and pages without an agent: the tests write a
 * state straight into the controller's fields, notify its listeners and read the result from the
 * widgets. The fixture builds the home with an offline link inside a page stack of fixed size, and
 * its helpers resize the window, find widgets by object name and let the event loop catch up.
 * Since fields are set directly, a change reaches the screen only after the notification, so state
 * comes first, then changed(), then the checks. The last tests turn to the project name dialog,
 * alone, over a plain window and from the home's own buttons.
 */
#include "app/studio/home/coach_home.h"

#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/bottom_sheet.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/host/link_host_adapter.h"
#include "app/host/model_controls.h"
#include "app/network/network_link.h"
#include "app/studio/conversation/conversation_message_card.h"
#include "app/studio/conversation/conversation_message_list.h"
#include "app/studio/conversation/conversation_sidebar.h"
#include "app/studio/conversation/desktop_composer.h"
#include "app/studio/home/coach_home_panes.h"
#include "app/studio/home/learning_segment.h"
#include "app/studio/home/learning_view.h"
#include "app/studio/home/project_dialogs.h"
#include "app/studio/home/project_sidebar.h"
#include "app/studio/home/workspace_panels.h"
#include "app/studio/network_pages/network_page.h"
#include "tests/support/app/character_limit_probe.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/icon_image.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace brevanta {
namespace {

namespace fs = std::filesystem;

// A pending request in the form the controller keeps it, alike but for the id, so a test can tell
// which of several is shown.
Json approval(const char *id)
{
    return Json{{"id", id}, {"method", "item/fileChange/requestApproval"}, {"params", {{"reason", "Запись"}}}};
}

// The home in an offscreen window over a controller the test arranges, on an offline link.
class CoachHomeTest : public ::testing::Test
{
protected:
    CoachHomeTest()
    {
        fs::create_directories(data.path() / "studio" / "projects" / "p1");
        controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Проект")});
        controller.selectedId = QStringLiteral("p1");
        auto link = std::make_unique<NetworkLink>(linkHostFor(controller), QUrl(QStringLiteral("http://127.0.0.1:9/")),
                                                  false, clock);
        // Taken before the move below, which leaves the unique pointer empty. It is for watching
        // the link only, as the home owns it from then on.
        handedLink = link.get();
        home = new CoachHome(controller, std::move(link), clock, [](QString) -> QCoro::Task<> { co_return; });
        stack = std::make_unique<PageStack>(home);
        stack->resize(1280, 800);
        stack->show();
    }

    // The window goes first, so that what its closing sets off is settled as well. Work that does
    // not come to rest fails the test that left it behind. The check is an EXPECT because
    // GoogleTest's fatal assertions cannot be used in a destructor.
    ~CoachHomeTest() override
    {
        stack.reset();
        EXPECT_TRUE(test::settlePendingWork());
    }

    // Changes the width and keeps a fixed height of 700; the pending events are run so that
    // geometry read next is already laid out.
    void resize(int width)
    {
        stack->resize(width, 700);
        QCoreApplication::processEvents();
    }

    // Gives the first descendant with this name and type, or null, so callers that go on to use it
    // check it or know that it exists.
    template <typename Widget = QWidget>
    Widget *find(const QString &name) const
    {
        return stack->findChild<Widget *>(name);
    }

    // Asks whether the widget would show if the stack does, so a hidden parent in between counts
    // as hidden. A name that is not found also counts as not visible.
    bool visible(const QString &name) const
    {
        QWidget *found = find(name);
        return found && found->isVisibleTo(stack.get());
    }

    // The buttons of the conversation's header that open the chat list.
    std::vector<QToolButton *> chatListButtons() const
    {
        std::vector<QToolButton *> found;
        for (QToolButton *button : home->conversation()->findChildren<QToolButton *>())
            if (button->toolTip() == QStringLiteral("Список чатов") && button->isVisibleTo(stack.get()))
                found.push_back(button);
        return found;
    }

    // The status chip's icon.
    QImage statusIcon() const { return test::iconImage(find<QPushButton>(QStringLiteral("status-chip"))->icon()); }

    // Fields assigned by a test tell nobody, so this must follow them before the widgets are read.
    void changed()
    {
        controller.notifyListeners();
        // Widgets added to a shown layout appear on the next turn of the loop.
        QCoreApplication::processEvents();
    }

    test::ManualClock clock;
    test::TempDir data;
    // Built from the directory and the clock, so both must be declared above it; being below them
    // it is also destroyed before them.
    test::ControllerHarness controller{test::qpath(data.path() / "studio"), clock};
    NetworkLink *handedLink = nullptr;
    CoachHome *home = nullptr;
    std::unique_ptr<PageStack> stack;
};

TEST_F(CoachHomeTest, TheLayoutFollowsTheWidthRules)
{
    // The widths stand in pairs on either side of each limit: the list is docked from 900 up, the
    // connection card is full from 700 up, and the labels show from 651 up. So 699 loses only the
    // full card against 700, and 650 loses the labels too.
    const struct
    {
        int width;
        bool docked;
        bool labels;
        bool fullCard;
    } cases[] = {
        {1280, true, true, true}, {900, true, true, true}, {899, false, true, true}, {700, false, true, true},
        {699, false, true, false}, {651, false, true, false}, {650, false, false, false},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.width);
        resize(entry.width);
        // Contents with too large a minimum would stop the window from narrowing, and the checks
        // would then speak of another width than the one in the table.
        ASSERT_EQ(home->width(), entry.width) << "the window narrows that far";
        EXPECT_EQ(stack->findChild<WorkspacePanels *>()->docked(), entry.docked);
        EXPECT_EQ(chatListButtons().size(), entry.docked ? 0u : 1u) << "one button opens the chat list's drawer";
        EXPECT_EQ(visible(QStringLiteral("brand")), entry.labels);
        EXPECT_EQ(visible(QStringLiteral("version-in-bar")), entry.labels);
        EXPECT_EQ(visible(QStringLiteral("version-under-bar")), !entry.labels);
        EXPECT_EQ(visible(QStringLiteral("connection-card")), entry.fullCard);
        EXPECT_EQ(visible(QStringLiteral("connection-row")), !entry.fullCard);
    }
    // 800 is below the docking limit of 900, so the list can be reached only through its drawer.
    resize(800);
    ASSERT_EQ(chatListButtons().size(), 1u);
    chatListButtons().front()->click();
    EXPECT_TRUE(home->drawerOpen());
    resize(1000);
    EXPECT_FALSE(home->drawerOpen()) << "a wide window docks the list again";
}

TEST_F(CoachHomeTest, TheStatusChipIsAGreenDotWhenIdleAndTurningArrowsInTheAccentWhileBusy)
{
    // The first pixel is the middle of the icon, the second lies near its left edge, so the pair
    // tells a small dot from a filled square.
    EXPECT_EQ(statusIcon().pixelColor(12, 12), QColor::fromRgba(DefaultLook::idleGreen));
    EXPECT_EQ(statusIcon().pixelColor(2, 12).alpha(), 0) << "a small circle";

    controller.busy = true;
    changed();
    const QImage busy = statusIcon();
    EXPECT_EQ(busy.pixelColor(12, 12).alpha(), 0) << "arrows round an empty middle";
    bool accent = false;
    // Looks for one pixel of the exact accent colour, since smoothed edges blend with the
    // background and no single position is sure to be solid.
    for (int y = 0; y < busy.height(); ++y)
        for (int x = 0; x < busy.width(); ++x)
            accent = accent || busy.pixelColor(x, y) == QColor::fromRgba(DefaultLook::accent);
    EXPECT_TRUE(accent);
    EXPECT_EQ(busy, test::iconImage(glyphIcon(Glyph::Sync, home, DefaultLook::accent)));
}

TEST_F(CoachHomeTest, TheChipsWrapOntoAnotherLineWhenTheConversationIsNarrow)
{
    controller.connected = true;
    // A long status text, chosen so that both chips fit on one line at 1280 but not at 560.
    controller.phase = QStringLiteral("Codex подключён и ждёт следующего поручения в этом проекте");
    changed();
    QPushButton *status = find<QPushButton>(QStringLiteral("status-chip"));
    QPushButton *model = find<QPushButton>(QStringLiteral("model-chip"));
    ASSERT_NE(status, nullptr);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->y(), status->y()) << "one line while there is room";

    resize(560);
    QWidget *pane = home->conversation();
    EXPECT_GT(model->y(), status->geometry().bottom()) << "the model chip goes under the status chip";
    EXPECT_EQ(model->x(), status->x());
    // The mapped point lies one past the chip's last pixel, so a chip that ends exactly at the
    // pane's edge still counts as inside.
    for (const QPushButton *chip : {status, model})
        EXPECT_LE(chip->mapTo(pane, QPoint(chip->width(), 0)).x(), pane->width()) << "inside the pane, whole";
    EXPECT_GE(model->width(), model->sizeHint().width()) << "not squeezed";
}

TEST_F(CoachHomeTest, TheExplanatoryStripWrapsAndItsExplainerFitsItsDialog)
{
    QWidget *strip = find(QStringLiteral("explanatory-strip"));
    ASSERT_NE(strip, nullptr);
    const QList<QPushButton *> chips = strip->findChildren<QPushButton *>();
    ASSERT_EQ(chips.size(), 4);
    int widest = 0;
    for (const QPushButton *chip : chips)
        widest = std::max(widest, chip->sizeHint().width());
    // A wrapping strip can shrink to its widest chip. Were its minimum the sum of all four, it
    // would keep the whole window from narrowing.
    EXPECT_LE(strip->minimumSizeHint().width(), widest) << "it asks the window for no more than its widest chip";
    EXPECT_GT(strip->heightForWidth(widest), strip->heightForWidth(2000)) << "narrow, its chips go onto more lines";

    // At 1366 by 768 the explainer of «Результат» opens, pressed through the window.
    stack->resize(1366, 768);
    QCoreApplication::processEvents();
    QPushButton *result = nullptr;
    for (QPushButton *chip : chips)
        if (chip->text() == QStringLiteral("Результат"))
            result = chip;
    ASSERT_NE(result, nullptr);
    // The press goes to the window at the chip's mapped position, so a chip that is covered or
    // pushed out of view would miss it; calling click() on the button would not notice.
    QTest::mouseClick(stack->windowHandle(), Qt::LeftButton, {}, result->mapTo(stack.get(), result->rect().center()));
    ASSERT_TRUE(test::waitUntil([] { return test::openDialog() != nullptr; }));
    QDialog *dialog = test::openDialog();
    auto *box = dialog->findChild<QWidget *>(QStringLiteral("details-box"));
    auto *text = dialog->findChild<QLabel *>(QStringLiteral("details-text"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(text, nullptr);
    // Lets the dialog's layout run before its geometry is measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(box->width(), 680) << "as wide as it asks where there is room";
    EXPECT_TRUE(dialog->rect().contains(QRect(box->mapTo(dialog, QPoint(0, 0)), box->size()))) << "inside its dialog";
    EXPECT_LE(text->width(), box->width()) << "its text wraps inside the box";
    dialog->reject();
    ASSERT_TRUE(test::waitUntil([] { return test::openDialog() == nullptr; }));
}

TEST_F(CoachHomeTest, TheLimitsChipsTooltipFollowsARefreshedQuota)
{
    // The argument is the share already used, while the tooltip tells what is left: 20 used must
    // read 80%, and 70 used must read 30%.
    const auto quotaOf = [](int used) {
        return Json{{"buckets", Json::array({{{"id", "codex"}, {"name", "Codex"}, {"primary", {{"usedPercent", used}}},
                                               {"secondary", nullptr}}})},
                    {"checked_at", "2023-11-14T22:13:20.000Z"}};
    };
    controller.quota = quotaOf(20);
    changed();
    // Searched again at each use, because several chips may bear the name and a refresh may
    // replace them; only the one on show matters.
    const auto shownChip = [&]() -> QPushButton * {
        for (QPushButton *chip : stack->findChildren<QPushButton *>(QStringLiteral("quota-chip")))
            if (chip->isVisibleTo(stack.get()))
                return chip;
        return nullptr;
    };
    ASSERT_NE(shownChip(), nullptr);
    EXPECT_TRUE(shownChip()->toolTip().contains(QStringLiteral("80%"))) << shownChip()->toolTip().toStdString();
    controller.quota = quotaOf(70);
    changed();
    ASSERT_NE(shownChip(), nullptr);
    EXPECT_TRUE(shownChip()->toolTip().contains(QStringLiteral("30%"))) << shownChip()->toolTip().toStdString();
}

TEST_F(CoachHomeTest, TheLearningSegmentShowsACompass)
{
    auto *learning = find<QToolButton>(QStringLiteral("segment-1"));
    ASSERT_NE(learning, nullptr);
    // Both icons are drawn to images and compared, as icon objects themselves have no equality.
    EXPECT_EQ(test::iconImage(learning->icon()), test::iconImage(glyphIcon(Glyph::Compass, learning)));
}

// Assistive technology reads from each heading of the result panel whether its section is unfolded.
TEST_F(CoachHomeTest, TheResultPanelsSectionHeadingsGiveTheirExpandedState)
{
    controller.files = {QStringLiteral("src/index.html")};
    changed();
    for (const char *name : {"files-section", "work-section"}) {
        SCOPED_TRACE(name);
        // Looked up afresh each time, since a click may replace the heading and leave an older
        // pointer dangling.
        const auto heading = [&] { return home->resultPanel()->findChild<QPushButton *>(QLatin1String(name)); };
        // Each section starts unfolded. The click at the end of a round folds or unfolds it for
        // the next, so the state is seen to go both ways.
        for (const bool expanded : {true, false, true}) {
            ASSERT_NE(heading(), nullptr);
            QAccessibleInterface *seen = QAccessible::queryAccessibleInterface(heading());
            ASSERT_NE(seen, nullptr);
            EXPECT_TRUE(seen->state().expandable);
            EXPECT_EQ(seen->state().expanded, expanded);
            EXPECT_EQ(seen->text(QAccessible::Name), heading()->text());
            heading()->click();
            // Carries out deletions put off with deleteLater at once, so the next lookup by name
            // cannot find a heading that is on its way out.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

TEST_F(CoachHomeTest, RequestsShowOneAtATimeAndTheResultPanelFollowsTheProject)
{
    controller.connected = true;
    controller.authenticated = true;
    // Two requests wait, but only the first gets a card; the second must not appear beside it.
    controller.pendingRequests = {approval("r1"), approval("r2")};
    controller.files = {QStringLiteral("src/index.html")};
    controller.projects[0].exampleName = QStringLiteral("Мои расходы");
    changed();
    RequestCard *card = home->conversation()->requestCard();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->request().at("id"), "r1");
    EXPECT_EQ(stack->findChildren<RequestCard *>().size(), 1);

    auto *status = find<QLabel>(QStringLiteral("result-status-text"));
    ASSERT_NE(status, nullptr);
    // The listed page lies under src, which does not count as something to open; the index.html in
    // the project's root added further down does.
    EXPECT_EQ(status->text(), QStringLiteral("Пока нет веб-приложения"));
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("tried"))->isEnabled());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("ready-0"))->isEnabled());
    controller.busy = true;
    changed();
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("ready-0"))->isEnabled()) << "disabled while a turn runs";
    EXPECT_TRUE(visible(QStringLiteral("stop-task")));

    // Without an agent the answer is refused: the refusal shows and the request stays.
    card->findChild<QPushButton *>(QStringLiteral("request-accept"))->click();
    // Both requests are still there: an answer that could not be delivered must not drop its
    // question.
    EXPECT_EQ(controller.pendingRequests.size(), 2u);

    controller.busy = false;
    controller.files.append(QStringLiteral("index.html"));
    changed();
    EXPECT_EQ(find<QLabel>(QStringLiteral("result-status-text"))->text(), QStringLiteral("Есть что открыть"));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("tried"))->isEnabled());
}

TEST_F(CoachHomeTest, AViewedFileKeepsItsIndentationOnScreenAndWhenSelected)
{
    // Holds leading spaces, a line break and a tab, the very things that rich text would fold into
    // single spaces.
    const QString code = QStringLiteral("def f():\n    return 1\n\tpass");
    test::writeText(data.path() / "studio" / "projects" / "p1" / "main.py", code.toStdString());
    controller.files = {QStringLiteral("main.py")};
    changed();
    test::shownNamed<QPushButton>(*home->resultPanel(), QStringLiteral("main.py"))->click();
    ASSERT_TRUE(test::waitUntil([] { return test::openDialog() != nullptr; }));
    QDialog *dialog = test::openDialog();
    auto *text = dialog->findChild<QLabel *>(QStringLiteral("details-text"));
    ASSERT_NE(text, nullptr);
    // Selecting the whole length tests what a user would copy and not merely what is painted.
    text->setSelection(0, int(code.size()));
    QString selected = text->selectedText();
    // Qt puts its own line separator character into text selected across lines, so it is turned
    // back into a newline before comparing.
    selected.replace(QChar::LineSeparator, QLatin1Char('\n'));
    EXPECT_EQ(selected.toStdString(), code.toStdString());
    dialog->accept();
}

TEST_F(CoachHomeTest, LaterLeavesAQuestionPendingAndAnAnswerFillsAnOptionIn)
{
    controller.pendingRequests = {
        {{"id", "q1"},
         {"method", "item/tool/requestUserInput"},
         {"params", {{"questions", Json::array({{{"id", "color"},
                                                 {"question", "Какой цвет?"},
                                                 {"options", Json::array({{{"label", "Синий"}, {"description", "спокойный"}}})}}})}}}}};
    changed();
    // Presses the card's first button as it is now and returns the dialog found by name, so it can
    // be used again after the first dialog has gone.
    auto openQuestion = [&]() -> QDialog * {
        home->conversation()->requestCard()->findChild<QPushButton *>(QStringLiteral("request-first"))->click();
        QCoreApplication::processEvents();
        return stack->window()->findChild<QDialog *>(QStringLiteral("question-dialog"));
    };
    QDialog *dialog = openQuestion();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton *>(QStringLiteral("question-later"))->click();
    // The put-off dialog must really be deleted here, or the second search by the same name could
    // return it in place of the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(controller.pendingRequests.size(), 1u) << "the card stays";
    ASSERT_NE(home->conversation()->requestCard(), nullptr);

    dialog = openQuestion();
    ASSERT_NE(dialog, nullptr);
    // The button joins the option's label and description, yet only the label goes into the answer
    // field, whose name ends in the question's id, "color".
    test::named<QPushButton>(*dialog, QStringLiteral("Синий — спокойный"))->click();
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("answer-color"))->text(), QStringLiteral("Синий"));
}

TEST_F(CoachHomeTest, ANoticeIsShownUntilItIsHidden)
{
    controller.detail = QStringLiteral("Связь с Codex прервалась");
    changed();
    ASSERT_TRUE(visible(QStringLiteral("notice-line")));
    // Hiding clears the notice in the home's model as well as its line on the screen.
    find<QToolButton>(QStringLiteral("notice-hide"))->click();
    EXPECT_EQ(home->model().notice(), std::nullopt);
    EXPECT_FALSE(visible(QStringLiteral("notice-line")));
}

TEST_F(CoachHomeTest, AStreamedReplyUpdatesItsOwnCardOnly)
{
    controller.busy = true;
    // This reference is used through the whole test, so no project may be added meanwhile: a
    // growing list could move its elements.
    JsonArray &messages = controller.projects[0].messages;
    messages.push_back({{"role", "user"}, {"text", "Привет"}, {"itemId", "u1"}});
    messages.push_back({{"role", "assistant"}, {"text", "П"}, {"itemId", "a1"}, {"streaming", true}});
    changed();
    ConversationMessageList *list = home->conversation()->messageList();
    ASSERT_EQ(list->count(), 2);
    // Counted after the first showing, so the comparison at the end covers only what the streamed
    // changes caused.
    const int made = list->cardsMade();
    ConversationMessageCard *reply = list->cardAt(1);
    for (const char *text : {"Пр", "При", "Привет!"}) {
        // The text changes in place under the same item id, "a1", as when a reply grows.
        messages.back()["text"] = text;
        changed();
        EXPECT_EQ(list->cardAt(1), reply);
        EXPECT_EQ(reply->model().input().text, QString::fromUtf8(text));
    }
    EXPECT_EQ(list->cardsMade(), made) << "no card was made again";
}

TEST_F(CoachHomeTest, TheUsageEntryStandsBesideTheTitleAndTakesNoRoomWithoutAccess)
{
    changed();
    QToolButton *entry = find<QToolButton>(QStringLiteral("open-usage"));
    ASSERT_NE(entry, nullptr);
    // The entry is a direct child of the pane and sits in no row of its own, so it cannot hold
    // room open while hidden.
    EXPECT_EQ(entry->parentWidget(), find(QStringLiteral("conversation-pane")));
    // The offline link never learns that this account may view usage.
    EXPECT_FALSE(visible(QStringLiteral("open-usage")));
}

TEST_F(CoachHomeTest, ClosingTheHomeEndsTheLinkItWasHandedOnceItsScreensAreGone)
{
    // QPointer turns null when its object is destroyed, so both can be asked about after the stack
    // is gone.
    const QPointer<NetworkLink> link(handedLink);
    emit home->model().settingsRequested();
    const QPointer<NetworkPage> page = stack->findChild<NetworkPage *>();
    ASSERT_FALSE(page.isNull()) << "a page over the home borrows the link";
    bool screensGone = false;
    // Runs in the middle of the teardown and notes whether the page had already gone by then,
    // which checking afterwards could not tell. It refers to locals, which are still alive because
    // the link ends within the reset below.
    QObject::connect(link.data(), &QObject::destroyed, [&page, &screensGone] { screensGone = page.isNull(); });
    // Done by the test itself; the destructor's later reset finds nothing left to do.
    stack.reset();
    EXPECT_TRUE(link.isNull()) << "nothing borrows it any more, so it goes at once";
    EXPECT_TRUE(screensGone);
}

TEST_F(CoachHomeTest, TheAccountAndSettingsPagesShowOneTitleBarWhoseBackReturnsHome)
{
    for (const char *entry : {"account", "settings", "vscode-chats"}) {
        SCOPED_TRACE(entry);
        auto *opener = find<QToolButton>(QString::fromLatin1(entry));
        ASSERT_NE(opener, nullptr);
        opener->click();
        // A page now lies over the home. The same question after pressing back must be answered
        // with no, so that each entry starts from the home again.
        ASSERT_TRUE(stack->canPop());
        QList<QPushButton *> backs;
        // Counts only visible back buttons on the top page, so a page that brought a title bar of
        // its own beside the common one would give two.
        for (QPushButton *button : stack->top()->findChildren<QPushButton *>())
            if (button->accessibleName() == QStringLiteral("Назад") && button->isVisibleTo(stack.get()))
                backs.append(button);
        ASSERT_EQ(backs.size(), 1) << "one title bar with one back";
        backs.front()->click();
        EXPECT_FALSE(stack->canPop());
    }
}

TEST_F(CoachHomeTest, ASuccessfulOpenInTheNarrowLayoutClosesTheDrawer)
{
    fs::create_directories(data.path() / "studio" / "projects" / "p2");
    controller.projects.push_back(KelvaroProject{QStringLiteral("p2"), QStringLiteral("Второй")});
    changed();
    resize(800);
    home->openDrawer();
    ASSERT_TRUE(home->drawerOpen());
    // The drawer has a chat list apart from the docked one, and it is this list whose selection
    // must close the drawer.
    ConversationSidebarModel &list = home->drawerNavigation()->chatList()->model();
    ASSERT_EQ(list.rows().size(), 2u);
    // Runs the selection to its end, so the project, the drawer and the error can be checked
    // without waiting.
    test::runTask(list.select(list.rows()[1]));
    EXPECT_EQ(controller.selectedId, QStringLiteral("p2"));
    EXPECT_FALSE(home->drawerOpen());
    EXPECT_EQ(list.error(), std::nullopt);
}

TEST_F(CoachHomeTest, WhileATurnRunsTheNewProjectButtonsAndExamplesAreOffButTheTrainerOpens)
{
    // The home is given a function that makes the trainer, and the label's name shows later that
    // the page opened is the one made here.
    home->setTrainer([] {
        auto *trainer = new QLabel(QStringLiteral("Тренажёр"));
        trainer->setObjectName(QStringLiteral("trainer-stand"));
        return trainer;
    });
    // The learning view does not exist until its segment is first opened, so this must come before
    // learning() is used.
    home->model().setSegment(1);
    controller.busy = true;
    changed();
    // The docked sidebar and the drawer each have their own buttons, and both must follow the
    // running turn.
    for (ProjectSidebar *navigation : {home->navigation(), home->drawerNavigation()}) {
        EXPECT_FALSE(navigation->newProjectButton()->isEnabled());
        EXPECT_FALSE(navigation->openFolderButton()->isEnabled());
    }
    ASSERT_EQ(home->learning()->chooseButtons().size(), 4u);
    for (QPushButton *choose : home->learning()->chooseButtons())
        EXPECT_FALSE(choose->isEnabled());
    EXPECT_TRUE(home->learning()->ownProjectButton()->isEnabled());
    home->learning()->trainerButton()->click();
    ASSERT_NE(stack->top(), nullptr);
    EXPECT_NE(stack->top()->findChild<QLabel *>(QStringLiteral("trainer-stand")), nullptr);
    stack->pop();
    controller.busy = false;
    changed();
    // The buttons must come back once the turn is over, so the lock is shown to follow the busy
    // state and not merely to be set.
    EXPECT_TRUE(home->navigation()->newProjectButton()->isEnabled());
    for (QPushButton *choose : home->learning()->chooseButtons())
        EXPECT_TRUE(choose->isEnabled());
}

TEST_F(CoachHomeTest, TheLearningSegmentIsMadeWhenFirstOpenedAndKeptAfter)
{
    EXPECT_EQ(home->learning(), nullptr);
    home->model().setSegment(1);
    LearningView *learning = home->learning();
    ASSERT_NE(learning, nullptr);
    // Opening the segment has to show the view as well as make it; leaving the segment later hides
    // it without destroying it.
    EXPECT_TRUE(learning->isVisibleTo(stack.get()));
    home->model().setSegment(0);
    EXPECT_FALSE(learning->isVisibleTo(stack.get()));
    home->model().setSegment(1);
    EXPECT_EQ(home->learning(), learning) << "made once";
    EXPECT_TRUE(learning->isVisibleTo(stack.get()));
}

TEST_F(CoachHomeTest, TheExampleCardsStandInTwoColumnsOnlyWhenThereIsRoom)
{
    home->model().setSegment(1);
    changed();
    for (int width : {1280, 900, 600}) {
        SCOPED_TRACE(width);
        resize(width);
        LearningView *learning = home->learning();
        ASSERT_TRUE(learning->isVisibleTo(stack.get()));
        // The first check ties the view to the rule for its available width, the second fixes the
        // outcome, so a change to the rule itself is noticed too.
        EXPECT_EQ(learning->columns(), learningColumns(learning->availableWidth()));
        EXPECT_EQ(learning->columns(), width >= 900 ? 2 : 1);
    }
}

TEST_F(CoachHomeTest, TheHomeSettlesAtEveryWidthWithSeveralProjectsANoticeAndTheLearningSegment)
{
    // A sentence, a single short word, a long word with no place to break and a text too long for
    // one line: each strains the sidebar's layout in another way.
    const char *titles[] = {"Привет! Перечисли файлы в папке.", "Сайт", "Электрофотополяризационныйпереключательсостояния",
                            "Бот для заметок, который собирает ссылки из чатов и раз в день пишет короткую сводку"};
    controller.projects.front().title = QString::fromUtf8(titles[0]);
    // Starts at 1 because the fixture's project takes the first title; the ids go on from it as
    // p2, p3 and p4.
    for (int at = 1; at < int(std::size(titles)); ++at)
        controller.projects.push_back(KelvaroProject{QStringLiteral("p%1").arg(at + 1), QString::fromUtf8(titles[at])});
    JsonArray &messages = controller.projects.front().messages;
    messages.push_back({{"role", "user"}, {"text", titles[0]}, {"itemId", "u1"}});
    messages.push_back({{"role", "assistant"}, {"text", "В папке три файла:\nmain.py\nREADME.md\nзаметки  о проекте.txt"}, {"itemId", "a1"}});
    controller.detail = QStringLiteral("Связь с Codex прервалась: брокер не отвечает. Проверьте, что он запущен, и подключитесь снова.");
    changed();
    ASSERT_TRUE(visible(QStringLiteral("notice-line")));
    // The outcome depends on text widths, so the font is fixed before anything is measured.
    stack->setFont(test::studioFont());
    EXPECT_TRUE(test::settlesAsAScreen(*stack)) << "the conversation";
    home->model().setSegment(1);
    changed();
    EXPECT_TRUE(test::settlesAsAScreen(*stack)) << "the learning segment";
}

TEST_F(CoachHomeTest, TheModelChipOpensTheChatSettingsSheet)
{
    controller.connected = true;
    controller.models = JsonArray{Json{{"model", "gpt-5"}, {"displayName", "GPT-5"}, {"isDefault", true}}};
    controller.model = QStringLiteral("gpt-5");
    changed();
    QPushButton *chip = find<QPushButton>(QStringLiteral("model-chip"));
    ASSERT_NE(chip, nullptr);
    chip->click();
    QCoreApplication::processEvents();
    auto *sheet = stack->window()->findChild<BottomSheet *>(QStringLiteral("chat-model-settings"));
    ASSERT_NE(sheet, nullptr);
    auto *controls = sheet->findChild<ModelControls *>();
    ASSERT_NE(controls, nullptr);
    EXPECT_TRUE(controls->modelBox()->isEnabled());
    // Changed while the sheet stays open, so its controls have to listen to the controller and not
    // just copy its state on opening.
    controller.busy = true;
    changed();
    EXPECT_FALSE(controls->modelBox()->isEnabled()) << "the sheet follows the controller";
    sheet->close();
}

TEST(ProjectNameDialogTest, SpacesKeepItOpenAndAPaddedNameIsTrimmed)
{
    ProjectNameDialog dialog;
    dialog.show();
    EXPECT_EQ(dialog.counter()->text(), QStringLiteral("0/80"));
    // Counted and cut by UTF-16 unit as the controller counts, never inside a pair.
    const QString star = QString::fromUcs4(U"⭐🌟");
    // One repeat is three UTF-16 units, one for the first star and two for the second. 26 repeats
    // make 78 and one more first star 79; the next star would end at 81, so the text stops at 79
    // and not at the limit of 80.
    dialog.field()->setText(star.repeated(41));
    EXPECT_EQ(dialog.field()->text(), star.repeated(26) + QString::fromUcs4(U"⭐"));
    EXPECT_EQ(dialog.counter()->text(), QStringLiteral("79/80"));
    dialog.field()->setText(QStringLiteral("   "));
    dialog.createButton()->click();
    EXPECT_TRUE(dialog.isVisible()) << "only spaces";
    EXPECT_EQ(dialog.name(), std::nullopt);
    dialog.field()->setText(QStringLiteral("  Расписание  "));
    // The counter takes the text as typed: ten letters and four spaces make 14, although the name
    // given out has only the ten letters.
    EXPECT_EQ(dialog.counter()->text(), QStringLiteral("14/80"));
    dialog.createButton()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.name(), QStringLiteral("Расписание"));
}

TEST(ProjectNameDialogTest, TypedOrPastedPastTheLimitTheFieldItsCounterAndTheNameAgree)
{
    ProjectNameDialog dialog;
    test::typeAndPastePastLimit(
        *dialog.field(), ProjectNameDialog::longestName,
        [&](const QString &shown) { EXPECT_EQ(dialog.counter()->text(), QStringLiteral("%1/80").arg(shown.size())); },
        LimitCounts::Utf16Units);
    const QString shown = dialog.field()->text();
    // Return goes through the window, as from a keyboard, and must accept exactly the text that
    // the field showed.
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(dialog.name(), shown);
}

// The ask ends with the accepted name, and with none when its window goes while it is open.
TEST(ProjectNameDialogTest, TheAskEndsWithTheAcceptedNameOrNoneWhenItsWindowGoes)
{
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "accepted" : "window deleted");
        QPointer<QWidget> window = new QWidget;
        // The ask starts running when it is called, so its dialog can be found in the window
        // before anyone waits for the result.
        QCoro::Task<std::optional<QString>> asking = askProjectName(window);
        auto *dialog = window->findChild<ProjectNameDialog *>();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        if (accepted) {
            dialog->field()->setText(QStringLiteral(" Дневник "));
            dialog->createButton()->click();
        } else {
            // The dialog goes with its window while the ask is still waiting; the ask must then
            // finish with no name.
            delete window;
        }
        // Waits with a limit first, so an ask that never ends fails here before its result is
        // taken.
        ASSERT_TRUE(test::waitUntil([&] { return asking.isReady(); }));
        EXPECT_EQ(test::runTask(std::move(asking)), accepted ? std::optional<QString>(QStringLiteral("Дневник")) : std::nullopt);
        // In the second round the window is already gone and the QPointer null, and deleting null
        // does nothing.
        delete window;
    }
}

TEST_F(CoachHomeTest, BothNewIdeaButtonsAskForANameAndStartTheProjectWithAnEmptyComposer)
{
    struct Case
    {
        const char *what;
        // A function and not a pointer, so the button is looked up when its case runs and not
        // while the table is built.
        std::function<QPushButton *()> button;
        QString typed;
        QString created;
    };
    const std::vector<Case> cases{
        {"the welcome's own idea", [this] { return find<QPushButton>(QStringLiteral("welcome-own")); },
         QStringLiteral("  Расписание команды  "), QStringLiteral("Расписание команды")},
        {"the chat list's new idea", [this] { return home->navigation()->newProjectButton(); },
         QStringLiteral("Дневник"), QStringLiteral("Дневник")},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.what);
        home->model().setSegment(0);
        // Leaves a draft in the composer, so that finding it empty at the end shows it was cleared
        // for the new project.
        home->model().replaceInput(QStringLiteral("набросок"));
        changed();
        QPushButton *button = each.button();
        ASSERT_NE(button, nullptr);
        button->click();
        ProjectNameDialog *dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            // Takes only a visible dialog, as the one from the case before may still be in the
            // stack, closed but not yet deleted.
            for (ProjectNameDialog *open : stack->findChildren<ProjectNameDialog *>())
                if (open->isVisible())
                    dialog = open;
            return dialog != nullptr;
        }));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Как назовём вашу идею?"));
        EXPECT_EQ(dialog->counter()->text(), QStringLiteral("0/80"));
        dialog->field()->setText(each.typed);
        dialog->createButton()->click();
        // The project is created after the dialog closes, so its name is waited for; the first
        // case also shows it trimmed.
        ASSERT_TRUE(test::waitUntil([&] { return controller.project() && controller.project()->name == each.created; }));
        EXPECT_EQ(controller.project()->exampleName, std::nullopt);
        EXPECT_EQ(home->model().segment(), 0);
        EXPECT_TRUE(home->model().input().isEmpty());
        auto *composer = find<DesktopComposer>(QStringLiteral("desktop-composer-stable"));
        ASSERT_NE(composer, nullptr);
        // Model and field are checked separately, because the draft could be gone from one and
        // still stand in the other.
        EXPECT_TRUE(composer->messageField()->toPlainText().isEmpty());
    }
}

} // namespace
} // namespace brevanta
