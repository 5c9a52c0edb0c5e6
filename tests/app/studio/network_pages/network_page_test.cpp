/*
 * Shows a real NetworkPage inside a PageStack and checks what a user sees and presses: visible
 * texts, buttons, cards, and pages pushed on the stack. The fixture builds controller and link at
 * once, and open() puts a state on the link before it creates the page. Later changes go to the
 * link or the controller and reach the widgets through a notice to the link's listeners. Much of
 * the checking is about lifetime: which widgets survive a redraw, and which must be replaced when
 * the account or the network changes. Widgets that go are deleted later by the event loop, so
 * tests wait for that.
 */
#include "app/studio/network_pages/network_page.h"

#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_font.h"
#include "app/design/appearance/appearance_gallery.h"
#include "app/design/kit/into_view.h"
#include "app/design/kit/page_stack.h"
#include "app/host/link_host_adapter.h"
#include "app/studio/conversation/vscode_chats.h"
#include "app/studio/conversation/vscode_history_reader.h"
#include "app/studio/network_pages/identity_login_card.h"
#include "app/studio/network_pages/owner_recovery_card.h"
#include "app/studio/remote_control/phone_controls.h"
#include "app/studio/remote_control/phone_controls_model.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/relay_history_routes.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"
#include "tests/support/temp_dir.h"

#include <QFontInfo>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace brevanta {
namespace {

// The page of a remote control on a relay that answers nothing it is not asked for.
class NetworkPageTest : public ::testing::Test
{
protected:
    NetworkPageTest()
    {
        relay.authority().trustInThisProcess();
        std::filesystem::create_directories(data / "control");
        controller = std::make_unique<test::ControllerHarness>(test::qpath(data / "control"), clock);
        link = std::make_unique<NetworkLink>(linkHostFor(*controller), relay.baseUrl(), true, clock);
    }

    // The stack holds the page, which refers to the link, so it goes first. Only after dispose()
    // can the last line demand that no work is left pending.
    ~NetworkPageTest() override
    {
        stack.reset();
        link->dispose();
        EXPECT_TRUE(test::settlePendingWork());
    }

    // May be called twice in one test. The new page is built before the assignment destroys the
    // old stack, and every widget pointer taken from the old one is invalid afterwards.
    NetworkPage &open(test::LinkState state = {},
                      NetworkPageModel::Options options = {.phoneLayout = true, .initialSection = NetworkPageModel::MyNetwork})
    {
        test::setLinkState(*link, state);
        auto *page = new NetworkPage(*link, *controller, clock, options);
        stack = std::make_unique<PageStack>(page);
        // A fixed size and a shown window give the widgets real positions, which the tests that
        // press through the window need.
        stack->resize(800, 600);
        stack->show();
        return *page;
    }

    // isVisibleTo() looks at the parents up to the stack, so texts on a hidden tab are left out
    // although their labels exist.
    QStringList visibleTexts() const
    {
        QStringList texts;
        for (const QLabel *label : stack->findChildren<QLabel *>())
            if (label->isVisibleTo(stack.get()))
                texts.append(label->text());
        return texts;
    }

    // Returns the first visible button with exactly this text, or null. Hidden ones are skipped,
    // since another tab can hold a button with the same text.
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *found : stack->findChildren<QPushButton *>())
            if (found->text() == text && found->isVisibleTo(stack.get()))
                return found;
        return nullptr;
    }

    // The link of a computer in place of the remote control's.
    void useComputerLink()
    {
        // Has to happen before open(), because a page keeps a reference to the link it was given.
        // The old link is disposed before it is replaced.
        link->dispose();
        link = std::make_unique<NetworkLink>(linkHostFor(*controller), relay.baseUrl(), false, clock);
    }

    // Compares the whole path; the query is held apart in the request and does not affect the
    // match.
    std::vector<test::RelayRequest> requestsTo(const QString &path) const
    {
        std::vector<test::RelayRequest> found;
        for (const test::RelayRequest &request : relay.requests())
            if (request.path == QStringLiteral("/kelvaro") + path)
                found.push_back(request);
        return found;
    }

    test::ManualClock clock;
    test::RelayDouble relay{clock};
    test::TempDir data;
    std::unique_ptr<test::ControllerHarness> controller;
    std::unique_ptr<NetworkLink> link;
    std::unique_ptr<PageStack> stack;
};

TEST_F(NetworkPageTest, ASignedOutControlShowsTheFormAndRegistrationAsksForTheRepeat)
{
    NetworkPage &page = open();
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("Вход в вашу сеть")));
    EXPECT_FALSE(visibleTexts().contains(QStringLiteral("Повторите пароль")));
    ASSERT_NE(page.accountAnchor(), nullptr);
    // While signed out, the account anchor is the sign-in card itself.
    EXPECT_NE(qobject_cast<IdentityLoginCard *>(page.accountAnchor()), nullptr);

    QPushButton *registration = button(QStringLiteral("Регистрация"));
    ASSERT_NE(registration, nullptr);
    registration->click();
    EXPECT_TRUE(page.model().registration());
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("Повторите пароль")));
    EXPECT_NE(button(QStringLiteral("Создать аккаунт")), nullptr);

    // Typing reaches the model, and a redraw keeps the typed text and the same field.
    QLineEdit *name = nullptr;
    // The field is found by its accessible name, which stays the same whatever has been typed into
    // it.
    for (QLineEdit *edit : stack->findChildren<QLineEdit *>())
        if (edit->accessibleName() == QStringLiteral("Имя аккаунта"))
            name = edit;
    ASSERT_NE(name, nullptr);
    name->setFocus();
    name->insert(QStringLiteral("anna_27"));
    EXPECT_EQ(page.model().accountName, QStringLiteral("anna_27"));
    // Makes the page redraw without any change of state. The pointer taken before is used again
    // afterwards, so the field must not have been rebuilt.
    link->notifyListeners();
    EXPECT_EQ(name->text(), QStringLiteral("anna_27"));
}

// Both password fields show one "•" a character, whatever the style's own mark, until the toggle shows them.
TEST_F(NetworkPageTest, ThePasswordFieldsShowABulletForEachCharacterUntilShown)
{
    open();
    button(QStringLiteral("Регистрация"))->click();
    std::vector<QLineEdit *> hidden;
    for (QLineEdit *edit : stack->findChildren<QLineEdit *>())
        if (edit->isVisibleTo(stack.get())
            && (edit->accessibleName() == QStringLiteral("Пароль") || edit->accessibleName() == QStringLiteral("Повторите пароль")))
            hidden.push_back(edit);
    // Registration mode has been switched on to show the second field; in sign-in mode the repeat
    // is not visible.
    ASSERT_EQ(hidden.size(), 2u);
    for (QLineEdit *edit : hidden) {
        edit->setFocus();
        edit->insert(QStringLiteral("abc"));
        // displayText() is what the field paints, with the mask applied, while text() would give
        // "abc" in both states.
        EXPECT_EQ(edit->displayText(), QStringLiteral("•••")) << edit->accessibleName().toStdString();
    }
    QToolButton *visibility = nullptr;
    for (QToolButton *found : stack->findChildren<QToolButton *>())
        if (found->accessibleName() == QStringLiteral("Показать пароль"))
            visibility = found;
    ASSERT_NE(visibility, nullptr);
    // A single press has to uncover both fields.
    visibility->click();
    for (QLineEdit *edit : hidden)
        EXPECT_EQ(edit->displayText(), QStringLiteral("abc")) << edit->accessibleName().toStdString();
}

TEST_F(NetworkPageTest, ThemesOpenAsAPageOnThePhoneAndAsTheSectionOnTheDesktop)
{
    open();
    auto *entry = stack->findChild<QPushButton *>(QStringLiteral("appearance-settings-entry"));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->text().endsWith(QStringLiteral("20 тем · нажмите, чтобы применить")));
    entry->click();
    ASSERT_TRUE(stack->canPop());
    EXPECT_NE(stack->top()->findChild<AppearanceGallery *>(), nullptr);
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("Варианты оформления"))) << "the page's title bar";
    stack->pop();

    // On the desktop the gallery is part of the page, so it is there without a press and without a
    // page pushed on the stack. This call also replaces the phone's stack, and the entry button
    // goes with it.
    open({}, {.phoneLayout = false, .initialSection = NetworkPageModel::Themes});
    const auto *gallery = stack->findChild<AppearanceGallery *>();
    ASSERT_NE(gallery, nullptr);
    EXPECT_TRUE(gallery->isVisible());
}

TEST_F(NetworkPageTest, SignedInTheTabsKeepTheirScreensAndTheSignInCardIsMadeAfresh)
{
    NetworkPage &page = open();
    // Kept only to compare addresses. The card is deleted during the test, so the pointer must not
    // be dereferenced after the state changes.
    QWidget *signedOutCard = page.accountAnchor();
    ASSERT_NE(signedOutCard, nullptr);

    // Changes the state under a page already on screen. The heading disappears at once, while the
    // old card is removed a little later, so that check waits.
    test::setLinkState(*link, {.signedIn = true, .trusted = false, .deviceId = QStringLiteral("p1"),
                               .username = QStringLiteral("anna")});
    EXPECT_FALSE(visibleTexts().contains(QStringLiteral("Вход в вашу сеть")));
    ASSERT_TRUE(test::waitUntil([&] {
        for (IdentityLoginCard *card : stack->findChildren<IdentityLoginCard *>())
            if (card == signedOutCard)
                return false;
        return true;
    })) << "the signed-out card goes when the sign-in state changes";

    page.model().selectTab(NetworkPageModel::PhoneChats);
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("Устройство ещё не подтверждено")))
        << "an untrusted control sees only the untrusted page";
    // Going back from the chats tab returns to tab 0 instead of closing the page.
    page.requestBack();
    EXPECT_EQ(page.model().phoneTab(), 0);
    page.model().openNetworkAccount();
    EXPECT_EQ(page.model().phoneTab(), 2);
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("anna")));
    EXPECT_EQ(stack->findChildren<OwnerRecoveryCard *>().size(), 1) << "a device its network does not trust";
}

TEST_F(NetworkPageTest, ARedrawnHeadingKeepsTheWindowsFont)
{
    // The font has to be loaded before the theme below names its family; otherwise the window
    // could fall back to another font and the comparison would prove little.
    loadCourseSans();
    test::setLinkState(*link, {});
    // Builds the page by hand instead of through open(), because the font comes from the
    // AppearanceApp frame around the stack. The frame is a local variable, so it is gone before
    // the fixture disposes the link.
    auto *page = new NetworkPage(*link, *controller, clock,
                                 NetworkPageModel::Options{.phoneLayout = true, .initialSection = NetworkPageModel::MyNetwork});
    auto *inner = new PageStack(page);
    AppearanceApp frame(nullptr, inner, materialTheme(courseSansFamily), QStringLiteral("Орвендал Пульт"));
    frame.resize(480, 860);
    frame.show();
    // Searches again on every call, since a redraw may replace the label and leave an earlier
    // pointer invalid.
    const auto heading = [&] {
        for (QLabel *label : frame.findChildren<QLabel *>())
            if (label->text() == QStringLiteral("Вход в вашу сеть") && label->isVisibleTo(&frame))
                return label;
        return static_cast<QLabel *>(nullptr);
    };
    ASSERT_NE(heading(), nullptr);
    // QFontInfo reports the font that is really used, not the one asked for, so a lost family or
    // size shows up here even if the request looks the same.
    const QFontInfo before(heading()->font());
    const QString family = before.family();
    const int size = before.pixelSize();

    link->notifyListeners();
    // Lets work that the redraw has put off run before the label is measured again.
    QCoreApplication::processEvents();

    ASSERT_NE(heading(), nullptr);
    const QFontInfo after(heading()->font());
    EXPECT_EQ(after.family(), family);
    EXPECT_EQ(after.pixelSize(), size);
    EXPECT_EQ(after.weight(), before.weight());
}

TEST_F(NetworkPageTest, TheChatsSectionListsThisComputersChatsAndReadsThemThroughTheLink)
{
    useComputerLink();
    test::RelayHistoryRoutes routes{relay};
    // The catalogue holds only t2 and the controller's snapshot only t1, so two cards prove that
    // both sources have been read.
    routes.catalogPages = {Json{{"protocol", 1}, {"items", Json::array({{{"id", "t2"}, {"name", "Из каталога"}}})}}};
    // Ties thread t1 on computer p1 to conversation c1. The history behind it is ready but empty,
    // which is enough for the reader to open.
    routes.resolved = {{"thread_id", "t1"}, {"host_id", "p1"}, {"conversation_id", "c1"}};
    routes.conversation = {{"conversation_id", "c1"}, {"history_paging", "before-v1"}, {"history_total", 0},
                           {"history_state", "ready"}};
    routes.messages = {{"conversation_id", "c1"}, {"items", Json::array()}, {"total", 0}, {"has_more", false},
                       {"direction", "backward"}};
    controller->vscodeChats = JsonArray{Json{{"id", "t1"}, {"name", "Мой чат"}, {"directory", "/home/anna/app"}}};
    // Gives the link a token and a network id, which the state passed to open() below does not
    // contain.
    link->setStateForTest({.token = QStringLiteral("tok"), .deviceId = QStringLiteral("p1"),
                           .networkId = QStringLiteral("net1"), .signedIn = true, .trusted = true});
    open({.signedIn = true, .trusted = true, .deviceId = QStringLiteral("p1")},
         {.phoneLayout = false, .initialSection = NetworkPageModel::Chats});

    const auto listed = [&] { return stack->findChildren<VscodeChats *>(); };
    ASSERT_EQ(listed().size(), 1);
    VscodeChats *chats = listed().front();
    ASSERT_TRUE(test::waitUntil([&] { return chats->cards().size() == 2; })) << "the snapshot and the catalogue";
    ASSERT_FALSE(requestsTo(QStringLiteral("/api/vscode-history/catalog")).empty());
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/vscode-history/catalog")).front().query.contains(QStringLiteral("host_id=p1")))
        << "the catalogue of this computer";
    // Read again every 10 s of the page's clock: the read begins as the clock moves, before any
    // event of another clock could start it.
    ASSERT_TRUE(test::waitUntil([&] { return !chats->model().refreshing(); }));
    // Counted after the first read has ended, so a higher number later can only come from a read
    // started by the clock.
    const std::size_t catalogueReads = requestsTo(QStringLiteral("/api/vscode-history/catalog")).size();
    clock.advance(std::chrono::seconds(10));
    EXPECT_TRUE(chats->model().refreshing());
    EXPECT_TRUE(test::waitUntil([&] { return requestsTo(QStringLiteral("/api/vscode-history/catalog")).size() > catalogueReads; }));

    // New chats of the controller reach the same list.
    controller->vscodeChats = JsonArray{Json{{"id", "t1"}, {"name", "Мой чат"}, {"directory", "/home/anna/app"}},
                                        Json{{"id", "t3"}, {"name", "Новый"}}};
    // The controller's field is a plain assignment that tells nobody; this notice is what brings
    // the new chats to the page.
    link->notifyListeners();
    ASSERT_EQ(listed().size(), 1);
    // The same object must take the new chats. A rebuilt list would have lost its catalogue,
    // whereas this one shows three cards: t1 and t3 from the controller and t2 from the relay.
    EXPECT_EQ(listed().front(), chats);
    EXPECT_EQ(chats->cards().size(), 3);

    // A chat opens its history from this computer through the relay; the agent is not connected,
    // so the reader offers no continuation.
    const auto reader = [&]() -> VscodeHistoryReader * {
        const auto open = stack->findChildren<VscodeHistoryReader *>();
        return open.isEmpty() ? nullptr : open.front();
    };
    // Pressed through the window, on the card's title.
    QLabel *title = test::shownNamed<QLabel>(*chats->cards().front(), QStringLiteral("Мой чат"));
    ASSERT_NE(title, nullptr);
    bringIntoView(title);
    QPoint titleAt;
    // The position is worked out anew on each try, because scrolling and layout can still move the
    // title. childAt() then confirms that nothing lies over that point.
    ASSERT_TRUE(test::waitUntil([&] {
        titleAt = title->mapTo(stack.get(), title->rect().center());
        return stack->childAt(titleAt) == title;
    })) << "the title shows where it is pressed";
    // Sent to the window and not to the label, so Qt itself has to find the widget under the
    // pointer. A card hidden below something else would fail here.
    QTest::mouseClick(stack->windowHandle(), Qt::LeftButton, {}, titleAt);
    ASSERT_TRUE(test::waitUntil([&] { return reader() && reader()->model().scrollback(); }));
    EXPECT_EQ(stack->top(), reader()) << "a page of the window's stack";
    EXPECT_FALSE(reader()->isWindow());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no dialog over the window";
    const auto resolving = requestsTo(QStringLiteral("/api/vscode-history/resolve"));
    ASSERT_EQ(resolving.size(), 1u);
    EXPECT_TRUE(resolving.front().query.contains(QStringLiteral("host_id=p1")));
    EXPECT_TRUE(resolving.front().query.contains(QStringLiteral("thread_id=t1")));
    EXPECT_FALSE(reader()->model().canContinue());
    // Its way back pops it and the list shows again.
    QPushButton *back = test::shownNamed<QPushButton>(*reader(), QStringLiteral("Назад"));
    ASSERT_NE(back, nullptr);
    QPoint backAt;
    ASSERT_TRUE(test::waitUntil([&] {
        backAt = back->mapTo(stack.get(), back->rect().center());
        return stack->childAt(backAt) == back;
    }));
    QTest::mouseClick(stack->windowHandle(), Qt::LeftButton, {}, backAt);
    // The reader has to be gone from the widget tree, not merely hidden, since the lookup does not
    // ask whether it is visible.
    ASSERT_TRUE(test::waitUntil([&] { return reader() == nullptr; }));
    EXPECT_FALSE(stack->canPop());
    EXPECT_TRUE(chats->isVisible());

    // Once the agent is connected and signed in, a reader opened then can continue.
    controller->connected = true;
    controller->authenticated = true;
    link->notifyListeners();
    QTest::mouseClick(chats->cards().front(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return reader() != nullptr; }));
    EXPECT_TRUE(reader()->model().canContinue());
    stack->back();
    ASSERT_TRUE(test::waitUntil([&] { return reader() == nullptr; }));

    // Another account identity gives a fresh list.
    const QPointer<VscodeChats> first(chats);
    link->setStateForTest({.trusted = false});
    link->notifyListeners();
    ASSERT_TRUE(test::waitUntil([&] { return first.isNull() && listed().size() == 1; }));
}

// Two accounts on one relay, told apart by their bearer tokens: each sees its own device and
// computer.
Json accountAnswer(const test::RelayRequest &request, const Json &anna, const Json &boris)
{
    // Whatever does not carry Boris's token gets Anna's answer, even a request without the header.
    // A screen using the wrong token would thus be shown the wrong computer.
    return request.header("Authorization") == "Bearer token-boris" ? boris : anna;
}

TEST_F(NetworkPageTest, OneRemoteControlServesEveryTabAndGoesWithItsAccount)
{
    const auto host = [](const char *id) {
        return Json{{"id", id}, {"name", id}, {"kind", "host"}, {"trusted", true}, {"revoked", false}};
    };
    relay.route("GET", "/api/me", [](const test::RelayRequest &request) {
        return test::RelayReply::json(
            accountAnswer(request, {{"id", "phone-a"}, {"network_id", "net1"}, {"trusted", true}, {"username", "anna"}},
                          {{"id", "phone-b"}, {"network_id", "net2"}, {"trusted", true}, {"username", "boris"}}));
    });
    relay.route("GET", "/api/devices", [host](const test::RelayRequest &request) {
        return test::RelayReply::json(accountAnswer(request, {{"items", Json::array({host("pc-a")})}},
                                                    {{"items", Json::array({host("pc-b")})}}));
    });
    // The star's part of the path is captured and sent back, so a request for pc-a is answered
    // with host pc-a and conversation c-pc-a.
    relay.route("GET", "/api/hosts/*/view", [](const test::RelayRequest &request) {
        const QString id = request.captures.value(0);
        return test::RelayReply::json({{"conversation_id", "c-" + id.toStdString()}, {"host_id", id.toStdString()},
                                       {"online", true}, {"project_selection", true}, {"projects", Json::array()}});
    });
    relay.route("GET", "/api/jobs", [](const test::RelayRequest &) { return test::RelayReply::json({{"items", Json::array()}}); });
    relay.route("POST", "/api/logout", [](const test::RelayRequest &) { return test::RelayReply::json(Json::object()); });

    // The token has to be on the link before the page opens, because the screen begins to read
    // from the relay as soon as it exists.
    link->setStateForTest({.token = QStringLiteral("token-anna")});
    NetworkPage &page = open({.signedIn = true, .trusted = true, .deviceId = QStringLiteral("phone-a"),
                              .username = QStringLiteral("anna"), .devices = JsonArray{host("pc-a")}});
    const auto screens = [&] { return stack->findChildren<PhoneControls *>(); };
    ASSERT_EQ(screens().size(), 1);
    const QPointer<PhoneControls> annas(screens().front());
    // Waits until the computer is chosen and no read is running, so the tab checks below start
    // from a settled screen.
    ASSERT_TRUE(test::waitUntil([&] { return annas->model().host() == QStringLiteral("pc-a") && !annas->model().refreshing(); }));

    // Every remote-control tab shows the same screen, the settings tab keeps it alive.
    for (const int tab : {NetworkPageModel::PhoneChats, NetworkPageModel::PhoneSettings, NetworkPageModel::PhoneFiles,
                          NetworkPageModel::Conversation}) {
        page.model().selectTab(tab);
        ASSERT_EQ(screens().size(), 1) << tab;
        EXPECT_EQ(screens().front(), annas.data()) << tab;
        // On the settings tab the screen is hidden but still in the tree, so the search above
        // finds the same object there too.
        EXPECT_EQ(annas->isVisibleTo(stack.get()), tab != NetworkPageModel::PhoneSettings) << tab;
        EXPECT_EQ(test::shownKeyed<QWidget>(*stack, QStringLiteral("phone-composer")) != nullptr,
                  tab == NetworkPageModel::Conversation)
            << tab;
        const auto chatLists = stack->findChildren<VscodeChats *>();
        EXPECT_EQ(std::any_of(chatLists.begin(), chatLists.end(),
                              [&](VscodeChats *list) { return list->isVisibleTo(stack.get()); }),
                  tab == NetworkPageModel::PhoneChats)
            << tab;
    }

    test::runTask(link->logout());
    ASSERT_FALSE(link->signedIn());
    // Directly after the sign-out the widget still exists, and its model must already be disposed.
    // Deletion follows through the event loop, and without the early stop the old screen could go
    // on polling in between.
    ASSERT_FALSE(annas.isNull());
    EXPECT_TRUE(annas->model().disposed()) << "a signed-out screen stops at once";
    ASSERT_TRUE(test::waitUntil([&] { return annas.isNull(); }));

    link->setStateForTest({.token = QStringLiteral("token-boris"), .deviceId = QStringLiteral("phone-b"),
                           .networkId = QStringLiteral("net2"), .username = QStringLiteral("boris"), .signedIn = true,
                           .trusted = true, .devices = JsonArray{host("pc-b")}});
    link->notifyListeners();
    ASSERT_EQ(screens().size(), 1);
    PhoneControls *boriss = screens().front();
    ASSERT_TRUE(test::waitUntil([&] { return boriss->model().host() == QStringLiteral("pc-b") && !boriss->model().refreshing(); }));

    // Every poll from here on is of the new account alone.
    const qsizetype settled = relay.requests().size();
    // Three steps of two seconds, each waiting for the read to end before the clock moves again,
    // so that one slow reply does not swallow the next poll.
    for (int period = 0; period < 3; ++period) {
        clock.advance(std::chrono::seconds(2));
        ASSERT_TRUE(test::waitUntil([&] { return !boriss->model().refreshing(); }));
    }
    EXPECT_EQ(screens().size(), 1);
    // Guards against an empty success: if nothing were polled, the loop below would have no
    // request to check and would pass.
    bool ownViewRead = false;
    for (qsizetype at = settled; at < relay.requests().size(); ++at) {
        const test::RelayRequest &request = relay.requests().at(at);
        EXPECT_FALSE(request.path.contains(QStringLiteral("pc-a")) || request.query.contains(QStringLiteral("pc-a")))
            << request.path.toStdString();
        EXPECT_NE(request.header("Authorization"), QByteArray("Bearer token-anna")) << request.path.toStdString();
        ownViewRead = ownViewRead || request.path.endsWith(QStringLiteral("/api/hosts/pc-b/view"));
    }
    EXPECT_TRUE(ownViewRead) << "the new account's screen polls its own computer";

    // Another relay address is another network: its screen starts afresh too.
    const QPointer<PhoneControls> borisOnFirstRelay(boriss);
    QUrl other = relay.baseUrl();
    other.setPath(QStringLiteral("/other/"));
    // Only the base address changes and the account stays Boris's, so a new screen here is due to
    // the address alone.
    link->setStateForTest({.base = other});
    link->notifyListeners();
    EXPECT_TRUE(borisOnFirstRelay->model().disposed());
    // Both conditions are needed: the old screen must be deleted and exactly one new screen must
    // stand in its place.
    ASSERT_TRUE(test::waitUntil([&] { return borisOnFirstRelay.isNull() && screens().size() == 1; }));
}

} // namespace
} // namespace brevanta
