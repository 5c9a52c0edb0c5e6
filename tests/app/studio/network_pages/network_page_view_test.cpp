/*
 * Drives the network settings page through its model and buttons and checks what is then seen:
 * results, messages, focus, scroll position and the refreshes of the devices panel. The fixture
 * holds a relay, a broker and a controller profile; open() builds a link to the relay and a page
 * over it inside a page stack, and submit() fills the account form and waits until the model is
 * idle. Tests then measure the page with settingsScroll() and wholeInView(). Requests and layout
 * finish later than the calls that start them, so conditions are polled with waitUntil(), while
 * periods pass by moving one shared clock by hand. open() has to come before the helpers, which
 * use the stack and page it sets.
 */
#include "app/studio/network_pages/network_page.h"

#include "app/common/failures.h"
#include "app/design/kit/page_stack.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_devices_page_model.h"
#include "app/network/network_link.h"
#include "app/network/pairing_card_model.h"
#include "local_relay/relay_world.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"
#include "tests/support/files.h"

#include <QApplication>
#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>

namespace brevanta {
namespace {

// The settings page of a remote control in its 480-wide window or of a computer, beside its real
// broker, on a relay with open accounts: what it shows stays in view of its scroll area.
class NetworkPageViewTest : public ::testing::Test
{
protected:
    NetworkPageViewTest()
    {
        relay.authority().trustInThisProcess();
        // The broker's key is this computer's when the page is a computer's.
        world.openAccounts([this](const QString &) { return computer ? QStringLiteral("dev1") : QString(); });
        // The file names this relay's own address as the audience and is in place, readable and
        // writable by its owner alone, before the broker starts to serve.
        const std::filesystem::path origin = broker.security() / "session-origin.json";
        test::writeText(origin, R"({"audience":")" + relay.baseUrl().toString().toStdString() + R"("})");
        std::filesystem::permissions(origin, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        broker.serve();
    }

    ~NetworkPageViewTest() override
    {
        // The page holds a reference to the link, so the stack goes first. The link is then
        // disposed of while the controller, broker and relay it works with still exist, since
        // members are destroyed only after this body.
        stack.reset();
        if (link) {
            EXPECT_TRUE(test::disposeAndSettle(*link));
        }
    }

    NetworkPage &open(int height, bool ofComputer = false)
    {
        // Set before the link is made, because the callback given to openAccounts() reads this
        // flag at the time it is called, not when it was registered.
        computer = ofComputer;
        // Assigning destroys the link of an earlier open(), so a test that opens twice must first
        // reset the stack whose page refers to that link.
        link = std::make_unique<NetworkLink>(linkHostFor(controller), relay.baseUrl(), !computer, clock);
        auto *made = new NetworkPage(*link, controller, clock,
                                     {.phoneLayout = !computer, .initialSection = NetworkPageModel::MyNetwork});
        stack = std::make_unique<PageStack>(made);
        stack->resize(computer ? 1280 : 480, height);
        stack->show();
        // Focus belongs to the active window: without this QApplication::focusWidget() could give
        // null and the focus checks would mean nothing.
        QApplication::setActiveWindow(stack.get());
        page = made;
        return *made;
    }

    QScrollArea &settingsScroll() const
    {
        // The page may have several scroll areas; the first one not hidden within the page is
        // taken. isVisibleTo() asks about the page alone, so the answer does not depend on whether
        // the window itself is shown.
        for (QScrollArea *scroll : page->findChildren<QScrollArea *>())
            if (scroll->isVisibleTo(page))
                return *scroll;
        throw std::runtime_error("no settings shown");
    }

    // Whether `widget` shows whole inside the scroll area's viewport.
    bool wholeInView(const QWidget *widget) const
    {
        QWidget *viewport = settingsScroll().viewport();
        // The widget's rectangle is put in viewport coordinates, so scrolling shifts it. In a
        // viewport 400 high, a widget 40 high at y 360 is whole in view, while at 361 its last row
        // is cut off and the result is false. The widget must be a descendant of the viewport for
        // mapTo() to work.
        const QRect shown(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        return viewport->rect().contains(shown);
    }

    // Fills the form and presses its button with the focus on it, as a click does.
    void submit(NetworkPage &shown, bool registering, const QString &password)
    {
        // The mode is chosen before the button is looked up, as the button is found by the label
        // the model gives at that moment. The repeated password is filled in both modes.
        shown.model().setRegistration(registering);
        shown.model().accountName = QStringLiteral("vera");
        shown.model().password = password;
        shown.model().repeatedPassword = password;
        QPushButton *button = test::shownNamed<QPushButton>(*stack, shown.model().submitLabel());
        // A failed ASSERT here returns from submit() only and the test runs on, which is why
        // callers assert the sign-in state themselves afterwards.
        ASSERT_NE(button, nullptr);
        settingsScroll().ensureWidgetVisible(button, 0, 0);
        ASSERT_TRUE(wholeInView(button));
        // click() does not move the focus as a mouse press would, so the button is given it first.
        button->setFocus(Qt::MouseFocusReason);
        button->click();
        ASSERT_TRUE(test::waitUntil([&] { return !shown.model().busy(); }));
        // The model can be idle before the page has handled its pending events; they run here so
        // that callers look at the updated widgets.
        QApplication::processEvents();
    }

    const QLabel *shownLabel(const QString &text) const { return test::shownNamed<QLabel>(*stack, text); }

    // The order of declaration matters: the relay, world and controller are built from members
    // above them, and destruction runs the other way. The clock comes first because the relay,
    // world, controller and link all take it.
    test::ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    test::RelayDouble relay{clock};
    test::RelayWorld world{relay, clock};
    test::ProvisionedBroker broker{"dev1"};
    test::ControllerHarness controller{broker.profile("studio"), clock};
    bool computer = false;
    std::unique_ptr<NetworkLink> link;
    std::unique_ptr<PageStack> stack;
    // Points to the page handed to the stack and is not to be used after stack.reset() until
    // open() sets it again.
    NetworkPage *page = nullptr;
};

TEST_F(NetworkPageViewTest, ASignInKeepsItsResultInViewWhetherItFailsOrSucceeds)
{
    NetworkPage &shown = open(520);
    shown.model().selectTab(NetworkPageModel::PhoneSettings);

    // Refused: the reason shows under the form, not off the page.
    submit(shown, false, QStringLiteral("wrong-password-1"));
    // No account has been registered in this test yet, so this sign-in has nothing to match; the
    // same name is registered further down.
    ASSERT_FALSE(link->signedIn());
    const std::optional<QString> refusal = shown.model().messageLine();
    ASSERT_TRUE(refusal);
    const QLabel *reason = shownLabel(*refusal);
    ASSERT_NE(reason, nullptr);
    EXPECT_TRUE(wholeInView(reason)) << "the refusal shows in the page's view";
    // The button is looked up afresh and compared by address, so the focus must be on the one now
    // shown, not on one that a redraw has replaced.
    EXPECT_EQ(QApplication::focusWidget(), test::shownNamed<QPushButton>(*stack, QStringLiteral("Войти")))
        << "the focus is back on the button pressed";

    // Registered and signed in: the settings show the account that is now signed in.
    submit(shown, true, QStringLiteral("correct-horse-1"));
    ASSERT_TRUE(link->signedIn()) << shown.model().messageLine().value_or(QString()).toStdString();
    const QLabel *account = shownLabel(QStringLiteral("vera"));
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(wholeInView(account)) << "the signed-in account shows in the page's view";
}

// A new user's run on a remote control whose account was made on the computer: the first sign-in
// goes to a mistyped server; corrected, it goes through, and the control is still signed in when
// it starts again.
TEST_F(NetworkPageViewTest, AControlSignsInOnceAMistypedServerIsCorrectedAndAgainAfterARestart)
{
    {
        // The computer has its own profile on the same broker, so the control opened later shares
        // no saved state with it and knows the account only through the relay. The link is
        // disposed of inside the block, before its profile goes.
        test::ControllerHarness computerProfile{broker.profile("computer"), clock};
        NetworkLink computerLink(linkHostFor(computerProfile), relay.baseUrl(), false, clock);
        test::runTask(computerLink.registerAccount(QStringLiteral("vera"), QStringLiteral("correct-horse-1")));
        EXPECT_TRUE(test::disposeAndSettle(computerLink));
    }
    QUrl mistyped = relay.baseUrl();
    {
        // Listening without naming a port lets the system pick a free one. The server is closed at
        // the end of the block, so the address differs from the relay's in its port alone and
        // nothing is listening there.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        mistyped.setPort(closed.serverPort());
    }

    NetworkPage &shown = open(768);
    shown.model().selectTab(NetworkPageModel::PhoneSettings);
    shown.model().server = mistyped.toString();
    submit(shown, false, QStringLiteral("correct-horse-1"));
    ASSERT_FALSE(link->signedIn());
    EXPECT_TRUE(shown.model().messageLine());

    // submit() leaves the server field alone, so the address set here is the one the second
    // attempt uses.
    shown.model().server = relay.baseUrl().toString();
    submit(shown, false, QStringLiteral("correct-horse-1"));
    ASSERT_TRUE(link->signedIn()) << shown.model().messageLine().value_or(QString()).toStdString();

    // The restart: page and link go, but the controller with its profile stays, so the new link
    // can find what the first one saved.
    stack.reset();
    EXPECT_TRUE(test::disposeAndSettle(*link));
    NetworkPage &again = open(768);
    // Nothing is submitted this time, so the sign-in has to come from the restored state. On
    // failure the page's message is printed, or else the link's detail.
    ASSERT_TRUE(test::waitUntil([&] { return link->signedIn(); }))
        << again.model().messageLine().value_or(link->detail().value_or(QString())).toStdString();
    again.model().selectTab(NetworkPageModel::PhoneSettings);
    QApplication::processEvents();
    EXPECT_NE(shownLabel(QStringLiteral("vera")), nullptr) << "the restored account shows";
}

TEST_F(NetworkPageViewTest, ScrolledToItsEndTheSettingsShowTheLastCardWholeAboveTheTabs)
{
    NetworkPage &shown = open(768);
    shown.model().selectTab(NetworkPageModel::PhoneSettings);
    submit(shown, true, QStringLiteral("correct-horse-1"));
    ASSERT_TRUE(link->signedIn());
    shown.model().selectTab(NetworkPageModel::PhoneSettings);
    QApplication::processEvents();

    QScrollArea &scroll = settingsScroll();
    const QFrame *last = nullptr;
    for (const QFrame *card : scroll.widget()->findChildren<QFrame *>()) {
        // QLabel and QScrollArea are QFrames too, so cards are told apart by their variant
        // property. The visible card with the greatest y in the content wins: of cards at 0, 200
        // and 450 it is the one at 450.
        if (card->property("variant") == QStringLiteral("card") && card->isVisibleTo(scroll.widget())
            && (!last || card->mapTo(scroll.widget(), QPoint(0, 0)).y() > last->mapTo(scroll.widget(), QPoint(0, 0)).y()))
            last = card;
    }
    ASSERT_NE(last, nullptr);
    // The cards settle their heights over a few layout passes; at its end the page shows the last whole.
    QScrollBar *bar = scroll.verticalScrollBar();
    // The maximum is read again on each try, because it changes as the cards change height; a
    // single jump could stop short of the final end.
    EXPECT_TRUE(test::waitUntil([&] {
        bar->setValue(bar->maximum());
        return wholeInView(last);
    })) << "the last card ends inside the view";

    // Its cards are drawn anew on every change of the link, as a poll brings, in their places.
    const int end = bar->value();
    // Calls the listeners directly, so the redraw is tested without waiting for a poll.
    link->notifyListeners();
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), end) << "a redraw leaves the page at its end";
    EXPECT_TRUE(wholeInView(last));
    const QPushButton *tab = test::shownNamed<QPushButton>(*stack, QStringLiteral("Настройки"));
    ASSERT_NE(tab, nullptr);
    // This is the first row below the viewport, in the stack's coordinates. With a viewport
    // starting at 60 and 600 high it is 660, so a tab bar at 660 passes and one at 659 would
    // overlap.
    const int viewBottom = scroll.viewport()->mapTo(stack.get(), QPoint(0, scroll.viewport()->height())).y();
    EXPECT_LE(viewBottom, tab->mapTo(stack.get(), QPoint(0, 0)).y()) << "the view ends above the tab bar";
}

TEST_F(NetworkPageViewTest, TheEmbeddedDevicesPanelRefreshesWhenShownAndEveryFifteenSecondsWhileIdle)
{
    NetworkPage &shown = open(768, true);
    submit(shown, true, QStringLiteral("correct-horse-1"));
    ASSERT_TRUE(link->signedIn());
    // Refreshes that ran to their end.
    int refreshes = 0;
    bool wasBusy = false;
    // A refresh is counted when the model goes from busy to idle. exchange() clears the flag as it
    // reads it, so the signals busy, busy, idle, idle count one, and a change while idle counts
    // none.
    QObject::connect(&shown.model(), &NetworkPageModel::changed, &shown, [&] {
        if (shown.model().busy())
            wasBusy = true;
        else if (std::exchange(wasBusy, false))
            ++refreshes;
    });
    QApplication::processEvents();
    ASSERT_TRUE(test::waitUntil([&] { return !shown.model().busy(); }));
    // Work left from signing in has ended by now and is taken out of the count, so the numbers
    // below are exact.
    refreshes = 0;

    shown.model().selectSection(NetworkPageModel::Assistant);
    QApplication::processEvents();
    clock.advance(NetworkDevicesPageModel::refreshPeriod);
    EXPECT_FALSE(shown.model().busy()) << "no refresh while the panel is not shown";

    shown.model().selectSection(NetworkPageModel::MyNetwork);
    ASSERT_TRUE(test::waitUntil([&] { return refreshes == 1; })) << "a refresh as the panel shows";
    // The period is split to find its edge: 14 s after the last refresh nothing starts, and the
    // one second more starts it.
    clock.advance(NetworkDevicesPageModel::refreshPeriod - std::chrono::seconds(1));
    EXPECT_FALSE(shown.model().busy());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return refreshes == 2; })) << "and every 15 s";

    // A tick while the page works starts nothing more.
    QCoro::Task<> working = shown.model().refreshDevices();
    ASSERT_TRUE(shown.model().busy());
    clock.advance(NetworkDevicesPageModel::refreshPeriod);
    ASSERT_TRUE(test::waitUntil([&] { return refreshes == 3; }));
    QApplication::processEvents();
    EXPECT_FALSE(shown.model().busy());
    EXPECT_EQ(refreshes, 3);
}

// The unreachable co_return is what makes this a coroutine. Without it the exception would leave
// the call itself instead of being kept in the task and thrown to whoever awaits it.
QCoro::Task<> failedRename()
{
    throw Failure(QStringLiteral("Сеть не переименована"));
    co_return;
}

TEST_F(NetworkPageViewTest, ThePanelsPeriodicRefreshKeepsAPersonsMessageAndRunsOnlyWhileThePageIsShown)
{
    NetworkPage &shown = open(768, true);
    submit(shown, true, QStringLiteral("correct-horse-1"));
    ASSERT_TRUE(link->signedIn());
    ASSERT_TRUE(test::waitUntil([&] { return !shown.model().busy(); }));
    int refreshes = 0;
    bool wasBusy = false;
    QObject::connect(&shown.model(), &NetworkPageModel::changed, &shown, [&] {
        if (shown.model().busy())
            wasBusy = true;
        else if (std::exchange(wasBusy, false))
            ++refreshes;
    });
    QApplication::processEvents();
    ASSERT_TRUE(test::waitUntil([&] { return !shown.model().busy(); }));
    // A change the person asked for fails: its message stays through the refreshes that follow.
    test::runTask(shown.model().run(failedRename));
    const QString failure = QStringLiteral("Сеть не переименована");
    ASSERT_EQ(shown.model().messageLine(), failure);
    // The failed change may itself have been counted as a busy spell, so counting starts again
    // after it.
    refreshes = 0;
    clock.advance(NetworkDevicesPageModel::refreshPeriod);
    ASSERT_TRUE(test::waitUntil([&] { return refreshes == 1; }));
    EXPECT_EQ(shown.model().messageLine(), failure);
    QApplication::processEvents();
    EXPECT_NE(shownLabel(failure), nullptr) << "on the page";

    // Under another page of the window's stack the page is not shown: its panel does not refresh.
    stack->push(new QWidget, QStringLiteral("Другая страница"));
    QApplication::processEvents();
    // A whole period passes while the page is covered, enough for a refresh if the timer still
    // ran; the count has to stay at 1.
    clock.advance(NetworkDevicesPageModel::refreshPeriod);
    QApplication::processEvents();
    EXPECT_FALSE(shown.model().busy());
    EXPECT_EQ(refreshes, 1);
    stack->pop();
    ASSERT_TRUE(test::waitUntil([&] { return refreshes == 2; })) << "a refresh as it shows again";
    clock.advance(NetworkDevicesPageModel::refreshPeriod);
    ASSERT_TRUE(test::waitUntil([&] { return refreshes == 3; })) << "and every 15 s";
    EXPECT_EQ(shown.model().messageLine(), failure);
}

TEST_F(NetworkPageViewTest, AButtonPressedAtTheEndOfAComputersSettingsKeepsThePageWhereItWas)
{
    NetworkPage &shown = open(768, true);
    submit(shown, true, QStringLiteral("correct-horse-1"));
    ASSERT_TRUE(link->signedIn());
    ASSERT_TRUE(link->trusted());
    const QLabel *account = shownLabel(QStringLiteral("vera"));
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(wholeInView(account)) << "the signed-in account shows in the page's view";
    QScrollBar *bar = settingsScroll().verticalScrollBar();
    // Its blocks settle their heights over a few layout passes.
    const QString update = QStringLiteral("Обновить устройства");
    QPushButton *pressed = nullptr;
    // The button is looked up on each try, as a redraw may replace it. The value above 0 makes
    // sure the page really is scrolled; at 0 a jump back to the top would go unnoticed.
    ASSERT_TRUE(test::waitUntil([&] {
        bar->setValue(bar->maximum());
        pressed = test::shownNamed<QPushButton>(*stack, update);
        return pressed && bar->value() > 0 && wholeInView(pressed);
    }));

    // Its card is made anew when its button is pressed, and is disabled while it works.
    const int end = bar->value();
    pressed->setFocus(Qt::MouseFocusReason);
    pressed->click();
    ASSERT_TRUE(test::waitUntil([&] { return !shown.model().busy(); }));
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), end) << "the page stays where the button was";
    // The pressed button may be gone with its old card, so its pointer is not used after the click
    // and the new one is found by the same label.
    const QPushButton *again = test::shownNamed<QPushButton>(*stack, update);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(wholeInView(again));
}

TEST_F(NetworkPageViewTest, ACopiedLinksMessageUnderTheCodeComesIntoViewOnAComputerAt1366By768)
{
    NetworkPage &shown = open(768, true);
    stack->resize(1366, 768);
    submit(shown, true, QStringLiteral("correct-horse-1"));
    ASSERT_TRUE(link->trusted());
    QScrollArea &scroll = settingsScroll();
    const auto pressInView = [&](QPushButton *button) {
        scroll.ensureWidgetVisible(button, 0, 0);
        QApplication::processEvents();
        ASSERT_TRUE(wholeInView(button)) << button->text().toStdString();
        // The click is sent to the window at a point, not to the button, so it lands on whatever
        // lies there; hence the check that the button is whole in view first.
        QTest::mouseClick(stack->windowHandle(), Qt::LeftButton, {}, button->mapTo(stack.get(), button->rect().center()));
    };
    QPushButton *invite = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        invite = test::shownNamed<QPushButton>(*stack, PairingCardModel::inviteLabel);
        return invite && invite->isEnabled();
    }));
    pressInView(invite);
    QPushButton *copy = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        copy = test::shownNamed<QPushButton>(*stack, PairingCardModel::copyLabel);
        return copy && !shown.model().busy();
    }));
    // The copy button at the foot of the view: the code and what follows it lie below.
    QScrollBar *bar = scroll.verticalScrollBar();
    ASSERT_TRUE(test::waitUntil([&] {
        // Puts the button's lower edge on the viewport's lower edge: with that edge at 900 in the
        // content and a viewport 600 high, the bar goes to 300 and rows 300 to 899 show. It is
        // worked out anew on each try, as the layout may still move the button.
        bar->setValue(copy->mapTo(scroll.widget(), QPoint(0, copy->height())).y() - scroll.viewport()->height());
        QApplication::processEvents();
        return wholeInView(copy);
    }));
    // The button is already whole in view, so ensureWidgetVisible() does not scroll, and the
    // message has to be brought into view by the page itself.
    pressInView(copy);
    EXPECT_TRUE(test::waitUntil([&] {
        const QLabel *message = shownLabel(PairingCardModel::copiedText);
        return message && wholeInView(message);
    })) << "«Ссылка скопирована…» in view";
}

TEST_F(NetworkPageViewTest, TheSettingsOfASignedInControlSettleAtEveryWidthAndWhereTheirScrollBarComesAndGoes)
{
    NetworkPage &shown = open(768);
    shown.model().selectTab(NetworkPageModel::PhoneSettings);
    submit(shown, true, QStringLiteral("correct-horse-1"));
    ASSERT_TRUE(link->signedIn()) << shown.model().messageLine().value_or(QString()).toStdString();
    shown.model().selectTab(NetworkPageModel::PhoneSettings);
    QApplication::processEvents();
    ASSERT_NE(shownLabel(QStringLiteral("vera")), nullptr) << "the signed-in account shows";
    // The font is set before the layout is judged, since text widths and line heights depend on
    // it.
    stack->setFont(test::studioFont());
    EXPECT_TRUE(test::settlesAsAScreen(*stack));
}

// Each screen of the page: a computer's sections, and a remote control's settings before it signs in.
struct PageScreen
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    bool ofComputer;
    // Read for a computer only; a remote control's entry carries 0 as a filler.
    int section;
};

// The parameter interface is added to the fixture because testing::TestWithParam would bring in a
// second testing::Test base.
class NetworkPageScreenTest : public NetworkPageViewTest, public testing::WithParamInterface<PageScreen>
{
};

TEST_P(NetworkPageScreenTest, SettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    NetworkPage &shown = open(768, GetParam().ofComputer);
    stack->setFont(test::studioFont());
    if (GetParam().ofComputer)
        shown.model().selectSection(GetParam().section);
    EXPECT_TRUE(test::settlesAsAScreen(*stack));
}

const PageScreen pageScreens[] = {
    {"Assistant", true, NetworkPageModel::Assistant}, {"MyNetwork", true, NetworkPageModel::MyNetwork},
    {"Folders", true, NetworkPageModel::Folders},     {"Chats", true, NetworkPageModel::Chats},
    {"Files", true, NetworkPageModel::Files},         {"Themes", true, NetworkPageModel::Themes},
    {"ControlSettings", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Screens, NetworkPageScreenTest, testing::ValuesIn(pageScreens),
                         [](const testing::TestParamInfo<PageScreen> &info) { return std::string(info.param.name); });

} // namespace
} // namespace brevanta
