/*
 * Checks what NetworkPage shows as the sign-in state of its link changes. The link is wired to a
 * controller harness and a relay double, but the tests set its state directly with setLinkState(),
 * or call notifyListeners() to force a redraw with nothing changed. Labels and buttons are then
 * looked up by their visible text in the live widget tree. The page refers to the link and the
 * controller, so the widgets have to go before either of them.
 */
#include "app/studio/network_page.h"

#include "app/host/link_host_adapter.h"
#include "app/studio/appearance_app.h"
#include "app/studio/appearance_font.h"
#include "app/studio/identity_login_card.h"
#include "app/studio/owner_recovery_card.h"
#include "app/studio/page_stack.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/relay_double.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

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
        // The relay's authority has to be trusted before the link is given the relay's address.
        relay.authority().trustInThisProcess();
        std::filesystem::create_directories(data / "control");
        // Built before the link, whose host adapter is made from this controller.
        controller = std::make_unique<test::ControllerHarness>(test::qpath(data / "control"), clock);
        link = std::make_unique<NetworkLink>(linkHostFor(*controller), relay.baseUrl(), true, clock);
    }

    ~NetworkPageTest() override
    {
        // The page inside the stack was given the link, so the widgets go first and the link is
        // disposed of after them. The remaining members then follow in reverse order of
        // declaration.
        stack.reset();
        link->dispose();
    }

    // Sets the state before the page is built, so its first drawing already matches it; the
    // default state is signed out. The returned page lives in stack and is valid as long as the
    // stack is.
    NetworkPage &open(test::LinkState state = {})
    {
        test::setLinkState(*link, state);
        auto *page = new NetworkPage(*link, *controller, clock,
                                     NetworkPageModel::Options{.phoneLayout = true, .initialSection = NetworkPageModel::MyNetwork});
        stack = std::make_unique<PageStack>(page);
        stack->resize(800, 600);
        stack->show();
        return *page;
    }

    // Hidden labels stay in the widget tree, so they are filtered out here. Without that, a check
    // that a text is absent would fail on a label that is merely hidden.
    QStringList visibleTexts() const
    {
        QStringList texts;
        for (const QLabel *label : stack->findChildren<QLabel *>())
            if (label->isVisibleTo(stack.get()))
                texts.append(label->text());
        return texts;
    }

    // Returns null when no visible button has this text, so callers check the result before
    // clicking.
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *found : stack->findChildren<QPushButton *>())
            if (found->text() == text && found->isVisibleTo(stack.get()))
                return found;
        return nullptr;
    }

    test::ManualClock clock;
    // Takes the clock, so it must be declared after it.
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
    EXPECT_NE(qobject_cast<IdentityLoginCard *>(page.accountAnchor()), nullptr);

    QPushButton *registration = button(QStringLiteral("Регистрация"));
    ASSERT_NE(registration, nullptr);
    registration->click();
    EXPECT_TRUE(page.model().registration());
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("Повторите пароль")));
    EXPECT_NE(button(QStringLiteral("Создать аккаунт")), nullptr);

    // Typing reaches the model, and a redraw keeps the typed text and the same field.
    QLineEdit *name = nullptr;
    for (QLineEdit *edit : stack->findChildren<QLineEdit *>())
        if (edit->accessibleName() == QStringLiteral("Имя аккаунта"))
            name = edit;
    ASSERT_NE(name, nullptr);
    name->setFocus();
    // insert() adds the text at the cursor, as typing does.
    name->insert(QStringLiteral("anna_27"));
    EXPECT_EQ(page.model().accountName, QStringLiteral("anna_27"));
    // Forces a redraw while the link's state is unchanged. The field is then read through the old
    // pointer, so the redraw has to keep the widget as well as its text.
    link->notifyListeners();
    EXPECT_EQ(name->text(), QStringLiteral("anna_27"));
}

// Signing in replaces the account card, and the phone tabs can then be reached both by index and
// by their own actions.
TEST_F(NetworkPageTest, SignedInTheTabsKeepTheirScreensAndTheSignInCardIsMadeAfresh)
{
    NetworkPage &page = open();
    QWidget *signedOutCard = page.accountAnchor();
    ASSERT_NE(signedOutCard, nullptr);

    test::setLinkState(*link, {.signedIn = true, .trusted = false, .deviceId = QStringLiteral("p1"),
                               .username = QStringLiteral("anna")});
    EXPECT_FALSE(visibleTexts().contains(QStringLiteral("Вход в вашу сеть")));
    // The old card may go later, from the event loop, hence the wait. Its pointer is only compared
    // and never followed, because the card may already be deleted.
    ASSERT_TRUE(test::waitUntil([&] {
        for (IdentityLoginCard *card : stack->findChildren<IdentityLoginCard *>())
            if (card == signedOutCard)
                return false;
        return true;
    })) << "the signed-out card goes when the sign-in state changes";

    page.model().selectTab(NetworkPageModel::PhoneChats);
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("Чаты компьютера")));
    page.requestBack();
    // Going back from the chats leads to the first tab, and opening the network account to the
    // third, index 2.
    EXPECT_EQ(page.model().phoneTab(), 0);
    page.model().openNetworkAccount();
    EXPECT_EQ(page.model().phoneTab(), 2);
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("anna")));
    EXPECT_EQ(stack->findChildren<OwnerRecoveryCard *>().size(), 1) << "a device its network does not trust";
}

// Builds its own window instead of calling open(), because the font comes from the theme of the
// surrounding AppearanceApp. The frame is local, so it is gone before the fixture disposes of the
// link.
TEST_F(NetworkPageTest, ARedrawnHeadingKeepsTheWindowsFont)
{
    // The font must be loaded before the theme below names its family.
    loadCourseSans();
    test::setLinkState(*link, {});
    auto *page = new NetworkPage(*link, *controller, clock,
                                 NetworkPageModel::Options{.phoneLayout = true, .initialSection = NetworkPageModel::MyNetwork});
    auto *inner = new PageStack(page);
    AppearanceApp frame(nullptr, inner, materialTheme(courseSansFamily), QStringLiteral("Орвендал Пульт"));
    frame.resize(480, 860);
    frame.show();
    // Looks the heading up anew on each call, since a redraw may replace the label and leave an
    // older pointer dangling.
    const auto heading = [&] {
        for (QLabel *label : frame.findChildren<QLabel *>())
            if (label->text() == QStringLiteral("Вход в вашу сеть") && label->isVisibleTo(&frame))
                return label;
        // The cast gives both returns the type QLabel *, which the lambda needs to deduce a single
        // return type.
        return static_cast<QLabel *>(nullptr);
    };
    ASSERT_NE(heading(), nullptr);
    // QFontInfo describes the font really used for drawing, where QFont holds just the one asked
    // for. A fallback to another family after the redraw would therefore be noticed.
    const QFontInfo before(heading()->font());
    const QString family = before.family();
    const int size = before.pixelSize();

    link->notifyListeners();
    // Runs the events the redraw has queued, so the second measurement sees its result.
    QCoreApplication::processEvents();

    ASSERT_NE(heading(), nullptr);
    const QFontInfo after(heading()->font());
    EXPECT_EQ(after.family(), family);
    EXPECT_EQ(after.pixelSize(), size);
    EXPECT_EQ(after.weight(), before.weight());
}

} // namespace
} // namespace brevanta
