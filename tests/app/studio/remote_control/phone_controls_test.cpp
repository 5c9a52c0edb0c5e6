/*
 * Draws the whole PhoneControls screen over the scripted relay and checks what a person would see
 * and press: which controls are shown, where they stand, when they are made anew and what a click
 * sends. A test scripts the answers, opens the screen, finds its widgets by key and waits for a
 * condition, because parts of the screen change on later turns of the event loop. A screen's model
 * is disposed before the screen is deleted, and loops that open several screens do this by hand.
 * Later tests cover pages that borrow a link, dictation over a fake recorder and layouts that have
 * to come to rest.
 */
#include "app/studio/remote_control/phone_controls.h"

#include "app/control/conversation_scrollback.h"
#include "app/design/appearance/appearance_app.h"
#include "app/design/kit/page_stack.h"
#include "app/studio/conversation/conversation_message_card.h"
#include "app/studio/conversation/conversation_message_list.h"
#include "app/studio/conversation/conversation_sidebar.h"
#include "app/studio/conversation/earlier_history_button.h"
#include "app/studio/conversation/vscode_chats.h"
#include "app/studio/conversation/vscode_history_reader.h"
#include "app/studio/device_resources/voice_input_button.h"
#include "app/studio/remote_control/phone_screen_values.h"
#include "app/studio/remote_control/phone_task_stop_model.h"
#include "tests/app/studio/remote_control/phone_controls_fixture.h"
#include "tests/support/app/fake_sound.h"
#include "tests/support/app/history_pages.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/widget_lookup.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta::test {
namespace {

// The screen drawn offscreen over the scripted relay; its controls are found by their keys.
class PhoneScreenTest : public PhoneControlsTest
{
protected:
    // Runs before the base fixture's destructor, so the link is still there while the screen goes.
    // A test that deletes its screen early has to set the pointer to null, or it would be deleted
    // twice.
    ~PhoneScreenTest() override
    {
        if (screen)
            screen->model().dispose();
        delete screen;
    }

    // Overwrites `screen` without deleting what it held, so a test that opens a second screen
    // disposes and deletes the first one itself.
    PhoneControls &open(PhoneWake *wakeClient = nullptr, int section = 0, QSize size = QSize(800, 600))
    {
        screen = new PhoneControls(link, section, [] {}, [] {}, wakeClient ? wakeClient : &unavailable);
        screen->resize(size);
        screen->show();
        EXPECT_TRUE(waitUntil([this] { return !screen->model().refreshing(); }));
        return *screen;
    }

    // One full refresh pass of the screen's model once the running one ended.
    void screenPass()
    {
        ASSERT_TRUE(waitUntil([this] { return !screen->model().refreshing(); }));
        runTask(screen->model().refresh());
    }

    // Looks among the shown widgets; where one may be hidden, the tests use findChild instead.
    template <typename T>
    T *keyed(const QString &key) const
    {
        return shownKeyed<T>(*screen, key);
    }

    PhoneControls *screen = nullptr;
};

TEST_F(PhoneScreenTest, AnUntrustedControlSeesOnlyItsPageWhateverTheSection)
{
    trusted = false;
    // The link's own state is set together with the relay's answer, so the first pass does not
    // make the control trusted again.
    link.setStateForTest({.trusted = false});
    for (const int section : {0, 1}) {
        open(nullptr, section);
        EXPECT_NE(keyed<QWidget>("phone-untrusted"), nullptr) << section;
        EXPECT_EQ(keyed<QPlainTextEdit>("phone-composer"), nullptr) << section;
        EXPECT_EQ(keyed<QComboBox>("host-pc1"), nullptr) << section;
        screen->model().dispose();
        delete screen;
        // Needed by the fixture's destructor, which deletes whatever this still points to.
        screen = nullptr;
    }
}

TEST_F(PhoneScreenTest, ACompactPageKeepsOneHeaderRowAndAtMostTwoLinesOfText)
{
    // At a height of 440 the page is compact; the same width at 600 below is not.
    open(nullptr, 0, QSize(800, 440));
    QWidget *header = keyed<QWidget>("phone-compact-header");
    QWidget *badge = keyed<QWidget>("phone-codex-status");
    QWidget *title = keyed<QWidget>("phone-chat-title");
    auto *composer = keyed<QPlainTextEdit>("phone-composer");
    ASSERT_TRUE(header && badge && title && composer);
    // The title's middle lies within the badge's height: one row.
    const auto oneRow = [&] {
        const int middle = title->mapTo(header, title->rect().center()).y();
        const int top = badge->mapTo(header, QPoint()).y();
        return middle >= top && middle <= top + badge->height();
    };
    // The header may be rearranged on a later turn of the event loop, so the position is waited
    // for and not read at once.
    ASSERT_TRUE(waitUntil(oneRow));
    EXPECT_EQ(keyed<QWidget>("phone-details"), nullptr) << "the first header row is gone";
    const int compactHeight = composer->maximumHeight();

    screen->resize(800, 600);
    EXPECT_NE(keyed<QWidget>("phone-details"), nullptr);
    EXPECT_TRUE(waitUntil([&] { return !oneRow(); })) << "the badge went back to the computer's row";
    // The difference between the two maximum heights is 3 - 2 = 1 line. Margins and frame are in
    // both and cancel out, so the test needs no absolute height.
    EXPECT_EQ(composer->maximumHeight() - compactHeight, composer->fontMetrics().lineSpacing())
        << "two lines at most when compact, three otherwise";
}

TEST_F(PhoneScreenTest, AWidePageDocksTheChatListAndANarrowOneOpensItAsADrawer)
{
    open(nullptr, 0, QSize(1280, 800));
    // Sidebars are told apart by their ancestors: one inside the drawer does not count as docked,
    // even when it is visible.
    const auto docked = [this] {
        for (auto *sidebar : screen->findChildren<ConversationSidebar *>()) {
            if (sidebar->isVisibleTo(screen) && !screen->findChild<QWidget *>("phone-drawer")->isAncestorOf(sidebar))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(docked());
    // With the list docked there is nothing for a drawer to show, so the call has to do nothing.
    screen->openDrawer();
    EXPECT_FALSE(screen->drawerOpen());

    // The page may not get narrower than its controls: the share is of the width it has.
    for (const int width : {800, 300}) {
        screen->resize(width, 600);
        EXPECT_FALSE(docked()) << width;
        screen->openDrawer();
        ASSERT_TRUE(screen->drawerOpen()) << width;
        // At a width of 800 the share is about 688 and is cut to 320. At a true width of 300 it
        // would be about 258, which lies within the range and stays.
        const int expected = std::clamp(int(0.86 * screen->width()), 240, 320);
        EXPECT_EQ(screen->findChild<QWidget *>("phone-drawer")->width(), expected) << width;
        screen->closeDrawer();
    }
    screen->resize(800, 600);
    screen->openDrawer();
    // After the narrow width the drawer has to grow back to its upper limit.
    EXPECT_EQ(screen->findChild<QWidget *>("phone-drawer")->width(), 320);
}

TEST_F(PhoneScreenTest, KeyedControlsAreMadeAfreshWhenTheirKeyChangesAndKeptOtherwise)
{
    current["thread_id"] = "t1";
    open();
    // The key contains the computer's id. The list's key is made of the computer, folder,
    // conversation and thread, so a change in one of them means a new list.
    QComboBox *picker = keyed<QComboBox>("host-pc1");
    ASSERT_NE(picker, nullptr);
    // Without messages the list is hidden, but it is there.
    const auto listOf = [this](const char *key) { return screen->findChild<ConversationMessageList *>(key); };
    auto *list = listOf("history-pc1-p1-c1-t1");
    ASSERT_NE(list, nullptr);
    screenPass();
    // Compares pointers: a picker made anew with equal contents would fail here.
    EXPECT_EQ(keyed<QComboBox>("host-pc1"), picker) << "nothing changed";
    EXPECT_EQ(listOf("history-pc1-p1-c1-t1"), list);

    // Without this entry the view of pc2 would be answered with 404.
    views[QStringLiteral("pc2")] = folderView("c2", "pc2", "p1");
    screen->model().changeHost(QStringLiteral("pc2"));
    // Waits for the new picker first; just then does the absence of the old one say anything.
    ASSERT_TRUE(waitUntil([&] { return keyed<QComboBox>("host-pc2") != nullptr; }));
    EXPECT_EQ(keyed<QComboBox>("host-pc1"), nullptr);
    EXPECT_EQ(listOf("history-pc1-p1-c1-t1"), nullptr);
}

TEST_F(PhoneScreenTest, ARefreshThatChangesNothingMakesNoNewCard)
{
    // Each message has an archive_item_id of its own, so the list can recognise it again in the
    // next answer.
    Json messages = Json::array();
    for (int index = 0; index < 6; ++index)
        messages.push_back({{"role", index % 2 ? "assistant" : "user"},
                            {"text", "текст " + std::to_string(index)},
                            {"archive_item_id", "item-" + std::to_string(index)}});
    current["messages"] = messages;
    open();
    ConversationMessageList *list = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The key ends in a dash because this conversation has no thread id.
        list = screen->findChild<ConversationMessageList *>("history-pc1-p1-c1-");
        return list && list->count() == 6;
    }));
    const int made = list->cardsMade();
    // Both passes bring the same six messages again, and the count of cards made must not move.
    screenPass();
    screenPass();
    EXPECT_EQ(list->cardsMade(), made);

    messages.push_back({{"role", "assistant"}, {"text", "новое"}, {"archive_item_id", "item-6"}});
    current["messages"] = messages;
    screenPass();
    EXPECT_EQ(list->count(), 7);
    // Six cards are kept and one is made: rebuilding the list would have added seven.
    EXPECT_EQ(list->cardsMade(), made + 1);
}

TEST_F(PhoneScreenTest, AnInputRequestIsListedWithoutAnswerButtons)
{
    current["busy"] = true;
    current["codex_connected"] = true;
    // Both requests are listed, but r2 asks for input from the user, which accept and decline
    // cannot answer. That leaves one pair of buttons, for r1.
    current["requests"] = Json::array({{{"id", "r1"}, {"reason", "Запуск тестов"}, {"command", "ctest"}},
                                       {{"id", "r2"}, {"reason", "Вопрос"}, {"method", "item/tool/requestUserInput"}}});
    // The answer is posted to the path of a job, so a running job of this computer and folder has
    // to exist.
    jobs = Json::array({{{"id", "j1"}, {"host_id", "pc1"}, {"project_id", "p1"}, {"state", "running"}}});
    open();
    QPushButton *approvals = keyed<QPushButton>("phone-approvals");
    ASSERT_NE(approvals, nullptr);
    EXPECT_EQ(approvals->text(), "Codex ждёт разрешения");
    approvals->click();
    QWidget *sheet = nullptr;
    // The assignment inside the condition keeps the sheet that ended the wait, so it need not be
    // looked up again.
    ASSERT_TRUE(waitUntil([&] { return (sheet = screen->findChild<QWidget *>("phone-approvals-sheet")) != nullptr; }));
    EXPECT_EQ(sheet->findChildren<QPushButton *>("phone-accept").size(), 1);
    EXPECT_EQ(sheet->findChildren<QPushButton *>("phone-decline").size(), 1);
    QStringList titles;
    for (const QLabel *label : sheet->findChildren<QLabel *>())
        titles << label->text();
    EXPECT_TRUE(titles.contains("Codex просит разрешение: Вопрос"));

    sheet->findChild<QPushButton *>("phone-accept")->click();
    ASSERT_TRUE(waitUntil([&] { return countOf("/api/jobs/j1/reply", "POST") == 1; }));
    const Json answer = requestsTo("/api/jobs/j1/reply", "POST").last().json();
    EXPECT_EQ(answer["request_id"], "r1");
    EXPECT_EQ(answer["decision"], "accept");
}

TEST_F(PhoneScreenTest, InTheControlsWindowTheAttachButtonShowsItsWholeLabel)
{
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        current["busy"] = busy;
        current["codex_connected"] = true;
        // The control's window of 480 by 768, in the application's look.
        auto *shown = new PhoneControls(link, 0, [] {}, [] {}, &unavailable);
        AppearanceApp frame(nullptr, shown, std::nullopt, QStringLiteral("Орвендал Пульт"));
        frame.resize(480, 768);
        frame.show();
        ASSERT_TRUE(waitUntil([&] { return !shown->model().refreshing(); }));
        // Lets pending layout events run before positions are measured.
        QCoreApplication::processEvents();
        // The attach button and the send or stop button beside or below it, each whole in the window.
        int buttons = 0;
        // Send and stop take turns: idle shows the first and busy the second. With the attach
        // button that makes the two counted below.
        for (const QString &key : {QStringLiteral("phone-attach"), QStringLiteral("phone-send"), PhoneTaskStopModel::key}) {
            auto *button = shownKeyed<QPushButton>(*shown, key);
            if (!button)
                continue;
            ++buttons;
            SCOPED_TRACE(key.toStdString());
            const QRect place(button->mapTo(&frame, QPoint(0, 0)), button->size());
            // The size hint is the width a button needs for its full text, so a smaller width
            // would cut the label.
            EXPECT_GE(button->width(), button->sizeHint().width()) << "its label is not cut";
            EXPECT_TRUE(frame.rect().contains(place)) << "it stands inside the window";
        }
        EXPECT_EQ(buttons, 2);
        // Where there is room, they share one line.
        frame.resize(800, 768);
        QCoreApplication::processEvents();
        // Compares vertical middles and not top edges, so buttons of different heights on one line
        // still agree.
        const auto middle = [&](const QString &key) {
            QPushButton *button = shownKeyed<QPushButton>(*shown, key);
            return button->mapTo(&frame, QPoint(0, button->height() / 2)).y();
        };
        EXPECT_EQ(middle(busy ? PhoneTaskStopModel::key : QStringLiteral("phone-send")), middle(QStringLiteral("phone-attach")));
        // Done at the end of each round, before the frame goes out of scope.
        shown->model().dispose();
    }
}

TEST_F(PhoneScreenTest, ABusyComputerWithoutAStoppableJobShowsADisabledStop)
{
    current["busy"] = true;
    current["codex_connected"] = true;
    // Two unfinished jobs of the same computer and folder, and still neither can be stopped from
    // here. The stop button takes the place of the send button, disabled, and its tooltip gives
    // the reason.
    jobs = Json::array({{{"id", "j1"}, {"host_id", "pc1"}, {"project_id", "p1"}, {"state", "running"}},
                        {{"id", "j2"}, {"host_id", "pc1"}, {"project_id", "p1"}, {"state", "queued"}}});
    open();
    EXPECT_NE(keyed<QPlainTextEdit>("phone-composer"), nullptr);
    EXPECT_EQ(keyed<QPushButton>("phone-send"), nullptr);
    QPushButton *stop = keyed<QPushButton>("phone-stop-codex");
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_EQ(stop->toolTip(), "У этой задачи нет доступного запроса остановки с пульта");
    EXPECT_GE(stop->minimumWidth(), 108);
    EXPECT_GE(stop->minimumHeight(), 48);
}

TEST_F(PhoneScreenTest, ASleepingComputerThatCanBeWokenIsGivenTheTaskToRun)
{
    current["online"] = false;
    // This wake client can wake any named computer, so sending is allowed although the computer is
    // offline, and the button is labelled differently.
    open(&waking);
    QPushButton *send = keyed<QPushButton>("phone-send");
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->text(), "Выполнить задание");
    EXPECT_TRUE(send->isEnabled());
    screen->model().dispose();
    delete screen;

    // The default wake client cannot wake, so the same offline computer now gives a disabled
    // button with the usual label. The call also replaces the pointer deleted just before.
    open();
    send = keyed<QPushButton>("phone-send");
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->text(), "Отправить");
    EXPECT_FALSE(send->isEnabled()) << "a sleeping computer that cannot be woken";
}

TEST_F(PhoneScreenTest, TheComposerSendsItsTextToTheChosenConversation)
{
    current["codex_connected"] = true;
    // The conversation is served under its own id as well, since the model may read it there
    // around a send, as the model's tests show.
    conversations[QStringLiteral("c1")] = current;
    open();
    auto *composer = keyed<QPlainTextEdit>("phone-composer");
    ASSERT_NE(composer, nullptr);
    composer->setPlainText(QStringLiteral("Собери проект"));
    QPushButton *send = keyed<QPushButton>("phone-send");
    ASSERT_NE(send, nullptr);
    // Checked before the click, because clicking a disabled button does nothing and the wait below
    // would fail without saying why.
    ASSERT_TRUE(send->isEnabled());
    send->click();
    ASSERT_TRUE(waitUntil([&] { return countOf("/api/conversations/c1/commands", "POST") == 1; }));
    EXPECT_EQ(requestsTo("/api/conversations/c1/commands", "POST").last().json()["text"], "Собери проект");
    ASSERT_TRUE(waitUntil([&] { return composer->toPlainText().isEmpty(); }));
}

TEST_F(PhoneScreenTest, TheDetailsListAtMostEightJobsOfTheComputer)
{
    Json many = Json::array();
    // Ten finished jobs of pc1, and one of pc2 after them, make eleven; the sheet stops at eight.
    for (int index = 0; index < 10; ++index)
        many.push_back({{"id", "j" + std::to_string(index)}, {"host_id", "pc1"}, {"state", "completed"}});
    many.push_back({{"id", "other"}, {"host_id", "pc2"}, {"state", "completed"}});
    jobs = many;
    open();
    QAbstractButton *details = keyed<QAbstractButton>("phone-details");
    ASSERT_NE(details, nullptr);
    details->click();
    QWidget *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = screen->findChild<QWidget *>("phone-details-sheet")) != nullptr; }));
    EXPECT_EQ(sheet->findChildren<QLabel *>("phone-job").size(), 8);
}

// A conversation whose newest archive page is not the end the relay reports: an older fragment.
TEST_F(PhoneScreenTest, AnOlderFragmentShowsNewerMessagesBelowAndEarlierHistoryAbove)
{
    HistoryPages pages{QStringLiteral("c1")};
    pages.addMessages(100);
    // The relay knows of 50 messages beyond the newest page it serves.
    relay.route("GET", "/api/conversations/*/messages", [&pages](const RelayRequest &request) {
        JsonObject page =
            pages.reply(QStringLiteral("/api/conversations/%1/messages?%2").arg(request.captures.value(0), request.query));
        // The page ends at message 100 while the total claims 150, so the model sees that newer
        // messages exist.
        page["total"] = 150;
        return RelayReply::json(page);
    });
    current["thread_id"] = "t1";
    current["history_paging"] = "before-v1";
    current["archive_total"] = 100;
    current["cached_history"] = true;
    open();
    const ConversationScrollback &history = screen->model().scrollback();
    ASSERT_TRUE(waitUntil([&] { return history.loaded() && !history.loading(); }));
    // Following would mean that the newest message is shown, which cannot be so with 100 of 150.
    ASSERT_FALSE(history.following());

    auto *list = keyed<ConversationMessageList>("history-pc1-p1-c1-t1");
    ASSERT_NE(list, nullptr);
    QWidget *newer = keyed<QPushButton>("history-newer");
    QWidget *earlier = list->findChild<EarlierHistoryButton *>();
    ASSERT_TRUE(newer && earlier);
    ASSERT_TRUE(waitUntil([&] { return earlier->isVisibleTo(screen) && list->count() > 0; }));
    EXPECT_TRUE(newer->isEnabled());
    // Positions are compared within the scrolled column, so it does not matter how far the list is
    // scrolled.
    const QWidget *column = list->widget();
    EXPECT_LT(earlier->mapTo(column, QPoint()).y(), list->cardAt(0)->mapTo(column, QPoint()).y());
    EXPECT_GT(newer->mapTo(column, QPoint()).y(), list->cardAt(list->count() - 1)->mapTo(column, QPoint()).y());
    QLabel *fragment = keyed<QLabel>("phone-fragment");
    ASSERT_NE(fragment, nullptr);
    // The list may have paged older meanwhile: the fragment starts where the scrollback does.
    ASSERT_TRUE(waitUntil([&] { return !history.loading(); }));
    // The last number and the total are fixed at 100 and 150. The first one depends on how many
    // older pages have arrived, so it is taken from the scrollback.
    EXPECT_EQ(fragment->text(), QStringLiteral("Фрагмент истории: %1–100 из 150. Кнопка со стрелкой вернёт к последним "
                                               "сообщениям.")
                                    .arg(history.firstSequence().value_or(0)));
}

// The archive's pages arrive after the conversation is chosen: the list still opens at its newest end.
TEST_F(PhoneScreenTest, AConversationWhosePagesArriveLaterOpensAtItsNewestMessage)
{
    HistoryPages pages{QStringLiteral("c1")};
    pages.addMessages(30);
    relay.route("GET", "/api/conversations/*/messages", [&pages](const RelayRequest &request) {
        return RelayReply::json(
            pages.reply(QStringLiteral("/api/conversations/%1/messages?%2").arg(request.captures.value(0), request.query)));
    });
    current["thread_id"] = "t1";
    current["history_paging"] = "before-v1";
    current["archive_total"] = 30;
    current["cached_history"] = true;
    open(nullptr, 0, QSize(480, 768));
    const ConversationScrollback &history = screen->model().scrollback();
    ASSERT_TRUE(waitUntil([&] { return history.loaded() && !history.loading(); }));
    auto *list = keyed<ConversationMessageList>("history-pc1-p1-c1-t1");
    ASSERT_NE(list, nullptr);
    const QScrollBar *bar = list->verticalScrollBar();
    // Once every page is shown and nothing moves the list any more.
    ASSERT_TRUE(waitUntil([&] {
        // A maximum above zero means that the list really scrolls; with nothing to scroll, the
        // check below would compare zero with zero. A running animation could still move the
        // value.
        return list->count() == 30 && bar->maximum() > 0 && bar->findChildren<QPropertyAnimation *>().isEmpty();
    }));
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A screen that owns its link, as the studio's home does, with pages over it that borrow that link.
class LinkOwner : public QWidget
{
public:
    explicit LinkOwner(std::unique_ptr<NetworkLink> link) : m_link(std::move(link)) {}
    // Runs before the QWidget destructor deletes the child widgets, so a page that borrows the
    // link has to be gone by then.
    ~LinkOwner() override { m_link->dispose(); }

    NetworkLink &link() const { return *m_link; }

private:
    std::unique_ptr<NetworkLink> m_link;
};

TEST_F(PhoneScreenTest, ControlsOpenedOverTheScreenThatOwnsTheirLinkGoBeforeIt)
{
    auto *owner = new LinkOwner(std::make_unique<NetworkLink>(linkHostFor(controller), relay.baseUrl(), true, clock));
    // The owner is the stack's first page, and the two controls are pushed over it.
    auto stack = std::make_unique<PageStack>(owner);
    QStringList gone;
    const auto watch = [&gone](QObject *object, const QString &name) {
        // The name is copied into the handler, because the object is already being destroyed when
        // it runs.
        QObject::connect(object, &QObject::destroyed, [&gone, name] { gone.append(name); });
    };
    watch(owner, QStringLiteral("owner"));
    // Each control registers a guard on the link and takes it off as it goes.
    auto *open = new PhoneControls(owner->link(), 0, [] {}, [] {}, &unavailable);
    watch(open, QStringLiteral("open"));
    stack->push(open, QStringLiteral("Пульт"));
    auto *closed = new PhoneControls(owner->link(), 1, [] {}, [] {}, &unavailable);
    watch(closed, QStringLiteral("closed"));
    stack->push(closed);
    ASSERT_TRUE(waitUntil([&] { return !open->model().refreshing() && !closed->model().refreshing(); }));
    // Takes the upper page off the stack. No events run between this and the reset below, so a
    // deletion put off to a later turn has not happened yet.
    stack->pop();

    // Deleting the stack has to delete the upper pages first: their destructors still use the link
    // that the owner disposes.
    stack.reset();
    EXPECT_EQ(gone, (QStringList{QStringLiteral("closed"), QStringLiteral("open"), QStringLiteral("owner")}))
        << "a page closed but not yet deleted goes too, and the owner last";
}

// The chats section's page reads its catalogue again every 10 s of the screen's clock.
TEST_F(PhoneScreenTest, TheChatsSectionReadsItsCatalogueOnTheScreensClock)
{
    open(nullptr, 1);
    auto *chats = screen->findChild<VscodeChats *>();
    ASSERT_NE(chats, nullptr);
    // The model reads the catalogue too: stopped, what follows is the page's.
    screen->model().dispose();
    const QString catalogue = QStringLiteral("/api/vscode-history/catalog");
    // Waits for the page's first read to end, so the read counted afterwards is a new one.
    ASSERT_TRUE(waitUntil([&] { return countOf(catalogue) > 0 && !chats->model().refreshing(); }));
    const int before = countOf(catalogue);
    // Exactly the interval: the due timer fires within this call, which the next line relies on.
    clock.advance(std::chrono::seconds(10));
    // Begun as the clock moves, before any event of another clock could start it.
    EXPECT_TRUE(chats->model().refreshing());
    EXPECT_TRUE(waitUntil([&] { return countOf(catalogue) > before; }));
}

// The history reader opened from the chat list is a page of the window's stack: a sign-out that
// deletes the controls leaves it open, and opening its history again still goes through the link.
TEST_F(PhoneScreenTest, AHistoryReaderOutlivesTheControlsThatOpenedIt)
{
    // The controls sit in a column of the root page. A reader opened from them becomes a page of
    // the stack and not their child, so deleting them leaves it alone.
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    PageStack stack(root);
    screen = new PhoneControls(link, 0, [] {}, [] {}, &unavailable);
    column->addWidget(screen);
    stack.resize(800, 600);
    stack.show();
    ASSERT_TRUE(waitUntil([this] { return !screen->model().refreshing(); }));
    const QList<ConversationSidebar *> sidebars = screen->findChildren<ConversationSidebar *>();
    ASSERT_FALSE(sidebars.isEmpty());
    // The task is kept in a variable while the reader's page is open; the test does not wait for
    // its end.
    QCoro::Task<> reading = sidebars.front()->model().openHistory(Json{{"id", "t1"}, {"name", "Мой чат"}});
    // Looks the reader up anew at each call, so the check after the controls are deleted does not
    // use a stale pointer.
    const auto reader = [&stack]() -> VscodeHistoryReader * {
        const auto open = stack.findChildren<VscodeHistoryReader *>();
        return open.isEmpty() ? nullptr : open.front();
    };
    ASSERT_TRUE(waitUntil([&] { return reader() && !reader()->model().showsProgress(); }));
    const QString resolve = QStringLiteral("/api/vscode-history/resolve");
    // The baseline for the count of two below.
    ASSERT_EQ(countOf(resolve), 1);

    // The same order as in the fixture's destructor. The pointer is cleared because that
    // destructor runs as well.
    screen->model().dispose();
    delete screen;
    screen = nullptr;
    ASSERT_NE(reader(), nullptr);
    runTask(reader()->model().open(true));
    EXPECT_EQ(countOf(resolve), 2) << "the reader asks through the link again";
    EXPECT_TRUE(reader()->model().errorLine().has_value()) << "the relay of this test has no such chat";
}

// Dictation over the fake recorder, whose recordings are kept in a temporary folder of the test's own.
class PhoneDictationTest : public PhoneScreenTest
{
protected:
    PhoneDictationTest()
    {
        // The fake recorder reports one microphone, which is not muted, and the line after next
        // makes it the default.
        writeText(temporary.path() / "sources.json", R"([{"name":"mic","description":"Микрофон","mute":false}])");
        sound.set("FAKE_PACTL_SOURCES", (temporary.path() / "sources.json").string());
        sound.set("FAKE_PACTL_DEFAULT", "mic");
        sound.set("FAKE_PAREC_BYTES", "64000");
        // Recordings go to the folder TMPDIR names, so recordingKept() sees those of this test and
        // no others.
        environment.set("TMPDIR", temporary.path().string());
    }

    // Waits for `done`, moving the standing clock on whenever the work waits for it.
    [[nodiscard]] bool settle(const std::function<bool()> &done)
    {
        // Moves at most 60 steps of one second. The clock advances just when a timer is due within
        // that second, so work that waits for a real process is not overtaken by simulated time.
        for (int step = 0; step < 60 && !done(); ++step) {
            if (!waitUntil([&] { return done() || clock.timerDueWithin(std::chrono::seconds(1)); }))
                return false;
            if (!done())
                clock.advance(std::chrono::seconds(1));
        }
        return done();
    }

    VoiceInputButton *dictation(const char *key) const { return keyed<VoiceInputButton>(QString::fromLatin1(key)); }

    // Judges by the folders on disk and not by the model's state, so a recording that was
    // forgotten but not deleted is still found.
    bool recordingKept() const
    {
        return !QDir(QString::fromStdString(temporary.path().string()))
                    .entryList({QStringLiteral("kelvaro-voice-*")}, QDir::Dirs)
                    .isEmpty();
    }

    TempDir temporary;
    ScopedEnvironment environment;
    FakeSound sound;
};

// The old computer's button goes on a later turn of the event loop and cancels its recording then:
// over the dictation service of that computer, which must still be there.
TEST_F(PhoneDictationTest, ChangingTheComputerDropsTheOldComputersRecordingOverItsOwnService)
{
    // The computer is changed in two states: while recording still runs, and when a finished
    // recording waits for another try after recognition failed.
    for (const bool retryWaits : {false, true}) {
        open();
        // Becomes null when the button is deleted, which is how the test notices that it has gone.
        QPointer<VoiceInputButton> old = dictation("voice-pc1-p1");
        ASSERT_NE(old, nullptr) << retryWaits;
        // The log of the previous round would otherwise end the wait for the recorder at once.
        QFile::remove(sound.logFile(QStringLiteral("parec.args")));
        old->model().press();
        ASSERT_TRUE(sound.waitForLog(QStringLiteral("parec.args"))) << retryWaits;
        // An error ends the wait as well, so the next check can print its text instead of running
        // out of steps.
        ASSERT_TRUE(settle([&] { return old->model().recording() || old->model().error(); })) << retryWaits;
        ASSERT_TRUE(old->model().recording()) << old->model().error().value_or(QString()).toStdString();
        if (retryWaits) {
            // The fake writes all its audio before it ends, so stopping it needs no time of the clock.
            old->model().press();
            ASSERT_TRUE(waitUntil([&] { return !old->model().transcribing(); }));
            ASSERT_TRUE(old->model().ready()) << "a failed recognition keeps the recording for a retry: "
                                              << old->model().error().value_or(QString()).toStdString();
        }
        // Makes sure that there is something to drop, as the last check of the round would
        // otherwise pass without proving anything.
        ASSERT_TRUE(recordingKept()) << retryWaits;

        views[QStringLiteral("pc2")] = folderView("c2", "pc2", "p1");
        screen->model().changeHost(QStringLiteral("pc2"));
        ASSERT_TRUE(waitUntil([&] { return dictation("voice-pc2-p1") != nullptr; })) << retryWaits;
        // Waited for separately, since the old button goes later than the new one appears.
        EXPECT_TRUE(waitUntil([&] { return old.isNull(); })) << retryWaits;
        EXPECT_TRUE(waitUntil([&] { return !recordingKept(); })) << "the old computer's recording is dropped";

        screen->model().dispose();
        delete screen;
        screen = nullptr;
    }
}

TEST_F(PhoneScreenTest, TheConversationAndTheDetailsSettleAtEveryWidthAndAcrossTheCompactHeight)
{
    for (const int section : {0, 1}) {
        SCOPED_TRACE(section);
        open(nullptr, section);
        // Text widths decide where lines break, so the layout is measured with the application's
        // own font.
        screen->setFont(studioFont());
        EXPECT_TRUE(settlesAsAScreen(*screen));
        EXPECT_TRUE(settlesAtEach(*screen, {320, 480, 800}, [](int) {
            std::vector<int> heights;
            // Tries the 25 heights from 12 below the compact limit to 12 above it. Around that
            // limit the page changes its layout, and the new layout must not push it back across.
            for (int height = PhoneScreenValues::compactBelow - 12; height <= PhoneScreenValues::compactBelow + 12; ++height)
                heights.push_back(height);
            return heights;
        }));
        screen->model().dispose();
        delete screen;
        screen = nullptr;
    }
}

TEST_F(PhoneScreenTest, TheChatsAndTheFilesSectionsSettleAtEveryWidthAndWhereTheirScrollBarComesAndGoes)
{
    // The computer's editor chats: long names and last messages of several lines, enough to scroll.
    JsonArray chats;
    // Eight chats with long names and several lines of text are more than a height of 500 can
    // show, so the list has to scroll.
    for (int at = 0; at < 8; ++at) {
        chats.push_back({{"id", QStringLiteral("chat%1").arg(at).toStdString()},
                         {"name", "Сводка заметок из чатов за неделю с короткими выводами и ссылками"},
                         {"last_turn_status", "completed"},
                         {"messages", {{{"text", "Готово:\nсобрал  ссылки\nи написал сводку"}}}},
                         {"updated_at", 0}});
    }
    current["vscode_chats"] = chats;
    current["vscode_checked_at"] = "2024-03-05T21:07:00Z";
    for (const int section : {1, 2}) {
        SCOPED_TRACE(section);
        open(nullptr, section);
        screen->setFont(studioFont());
        if (section == 1) {
            // The cards come with a pass, and measuring earlier would test an empty list. The
            // files section has no such list.
            ASSERT_TRUE(waitUntil([&] {
                const VscodeChats *shown = screen->findChild<VscodeChats *>();
                return shown && shown->cards().size() == 8;
            }));
        }
        // A long list scrolls: it does not hold the window taller than the screen gives it.
        ASSERT_TRUE(settlesAt(*screen, QSize(480, 500)));
        // A widget is not made smaller than its layout's minimum, so a height above 500 would mean
        // that the content is holding the window open.
        EXPECT_EQ(screen->height(), 500);
        EXPECT_TRUE(settlesAsAScreen(*screen));
        screen->model().dispose();
        delete screen;
        screen = nullptr;
    }
}

} // namespace
} // namespace brevanta::test
