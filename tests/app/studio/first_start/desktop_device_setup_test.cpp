#include "app/studio/first_start/desktop_device_setup.h"

#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/host/link_host_adapter.h"
#include "app/network/auto_host_runtime.h"
#include "app/network/network_link.h"
#include "app/studio/device_resources/local_resource_settings.h"
#include "app/studio/first_start/desktop_activation.h"
#include "app/studio/first_start/desktop_setup_session.h"
#include "app/studio/network_pages/network_page.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/pairing_poll.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent_controller.h"
#include "tests/support/app/trusted_computer_relay.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vector>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using SetupModel = DesktopDeviceSetupModel;
using View = DesktopDeviceSetupModel::View;

TEST(DesktopDeviceSetupModelTest, TheViewFollowsReadinessAndTheTitleFollowsTheStep)
{
    const struct
    {
        int step;
        bool ready;
        View view;
        QString title;
    } cases[] = {
        {0, false, View::Account, QStringLiteral("1 из 3 · Аккаунт и устройство")},
        {0, true, View::Account, QStringLiteral("1 из 3 · Аккаунт и устройство")},
        {1, true, View::Permissions, QStringLiteral("2 из 3 · Разрешения компьютера")},
        {2, true, View::Ai, QStringLiteral("3 из 3 · Ваш AI")},
        {1, false, View::Account, QStringLiteral("2 из 3 · Разрешения компьютера")},
        {2, false, View::Account, QStringLiteral("2 из 3 · Разрешения компьютера")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << (c.ready ? ", ready" : ", not ready"));
        EXPECT_EQ(SetupModel::viewFor(c.step, c.ready), c.view);
        EXPECT_EQ(SetupModel::titleFor(c.step, c.ready), c.title);
    }
}

TEST(DesktopDeviceSetupModelTest, TheStatusSaysHowFarTheDeviceIs)
{
    const struct
    {
        bool signedIn, trusted, connected;
        QString status;
    } cases[] = {
        {false, false, false, QStringLiteral("Вход ещё не выполнен")},
        {false, true, true, QStringLiteral("Вход ещё не выполнен")},
        {true, false, false, QStringLiteral("Устройство ожидает подтверждения")},
        {true, false, true, QStringLiteral("Устройство ожидает подтверждения")},
        {true, true, false, QStringLiteral("Восстанавливаем связь")},
        {true, true, true, QStringLiteral("Устройство подключено к вашей сети")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SetupModel::statusFor(c.signedIn, c.trusted, c.connected), c.status)
            << c.signedIn << c.trusted << c.connected;
}

// The setup in a window's page stack over a real link of this profile, signed in on the relay
// double; the completion is counted.
class DesktopDeviceSetupTest : public test::ScriptedAgentControllerTest
{
protected:
    DesktopDeviceSetupTest()
    {
        relay.authority().trustInThisProcess();
        link.setStateForTest({.token = QStringLiteral("token-0123456789abcdef"),
                              .deviceId = QStringLiteral("dev1"),
                              .networkId = QStringLiteral("net1"),
                              .signedIn = true,
                              .relayEnabled = true});
        setup = new DesktopDeviceSetup(link, controller, [this]() -> QCoro::Task<> {
            ++completions;
            co_return;
        });
        stack.emplace(setup);
        stack->resize(1000, 760);
        stack->show();
    }

    void TearDown() override
    {
        stack.reset();
        link.dispose();
        if (link.autoHost().running())
            test::runTask(link.autoHost().tick());
        test::settlePairingPoll(link);
        ScriptedAgentControllerTest::TearDown();
    }

    // The relay says whether this computer is trusted; the link reads it and opens its bridge.
    void comeUp(bool trusted = true) { comeUp(link, trusted); }
    void comeUp(NetworkLink &computer, bool trusted)
    {
        if (trusted) {
            test::serveTrustedComputer(relay);
        } else {
            relay.route("GET", "/api/me", [](const test::RelayRequest &) {
                return test::RelayReply::json({{"id", "dev1"}, {"network_id", "net1"}, {"trusted", false}});
            });
            relay.route("GET", "/api/devices", [](const test::RelayRequest &) { return test::RelayReply::json(Json::array()); });
            relay.route("GET", "/api/network/profile", [](const test::RelayRequest &) { return test::RelayReply::notFound(); });
        }
        computer.startWatchdog();
        test::runTask(computer.recoverConnection(true));
    }

    // The relay ends the bridge; the link notices and, after its pause, connects again.
    void dropBridge()
    {
        relay.bridges().last()->drop();
        ASSERT_TRUE(test::waitUntil([&] { return !link.connected(); }));
    }
    void reconnect()
    {
        const qsizetype before = relay.bridges().size();
        clock.advance(NetworkLink::watchdogPeriod);
        ASSERT_TRUE(test::waitUntil([&] { return relay.bridges().size() > before && link.connected(); }));
    }

    SetupModel &model() { return *setup->model(); }
    QPushButton *button(const char *name) { return setup->findChild<QPushButton *>(QString::fromLatin1(name)); }
    bool shows(const char *name) { return button(name)->isVisibleTo(setup); }
    QString title() { return setup->findChild<QLabel *>(QStringLiteral("setup-title"))->text(); }
    QString status() { return setup->findChild<QLabel *>(QStringLiteral("setup-status"))->text(); }
    // The glyphs the setup shows now.
    std::vector<Glyph> shownGlyphs()
    {
        std::vector<Glyph> glyphs;
        for (const GlyphLabel *icon : setup->findChildren<GlyphLabel *>())
            if (icon->isVisibleTo(setup))
                glyphs.push_back(icon->glyph());
        return glyphs;
    }

    test::RelayDouble relay{clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
    int completions = 0;
    DesktopDeviceSetup *setup = nullptr;
    std::optional<PageStack> stack;
};

TEST_F(DesktopDeviceSetupTest, ATrustedConnectedLinkOffersToContinueWithoutAPress)
{
    EXPECT_EQ(title(), SetupModel::accountTitle);
    EXPECT_EQ(status(), SetupModel::awaitingTrustStatus);
    EXPECT_EQ(shownGlyphs(), std::vector<Glyph>{Glyph::Person}) << "an account circle while not ready";
    comeUp();
    ASSERT_TRUE(link.connected()) << link.connectionStatus().toStdString();
    EXPECT_EQ(status(), SetupModel::readyStatus);
    EXPECT_EQ(shownGlyphs(), std::vector<Glyph>{Glyph::VerifiedUser}) << "a shield with a check when ready";
    EXPECT_TRUE(shows("setup-continue"));
    EXPECT_FALSE(shows("setup-sign-in"));
    EXPECT_TRUE(shows("setup-account"));
    EXPECT_FALSE(shows("setup-back"));
}

TEST_F(DesktopDeviceSetupTest, AnUnconfirmedComputerWaitsWithoutAWayOn)
{
    comeUp(false);
    EXPECT_FALSE(link.trusted());
    EXPECT_EQ(status(), SetupModel::awaitingTrustStatus);
    EXPECT_FALSE(shows("setup-continue"));
    EXPECT_TRUE(shows("setup-sign-in"));
    model().continueToPermissions();
    EXPECT_EQ(model().step(), 0) << "only a ready device goes on";
    EXPECT_EQ(test::failureMessage([&] { test::runTask(model().finish()); }), SetupModel::notReadyText);
    EXPECT_EQ(completions, 0);
}

TEST_F(DesktopDeviceSetupTest, ALostBridgeShowsTheAccountViewUntilItIsBack)
{
    comeUp();
    button("setup-continue")->click();
    EXPECT_EQ(model().view(), View::Permissions);
    EXPECT_EQ(title(), SetupModel::permissionsTitle);
    EXPECT_NE(setup->findChild<LocalResourceSettings *>(), nullptr);

    dropBridge();
    EXPECT_EQ(model().view(), View::Account);
    EXPECT_EQ(title(), SetupModel::permissionsTitle);
    EXPECT_EQ(status(), SetupModel::reconnectingStatus);
    reconnect();
    EXPECT_EQ(model().view(), View::Permissions) << "back with no press";

    button("setup-continue-ai")->click();
    EXPECT_EQ(title(), SetupModel::aiTitle);
    EXPECT_TRUE(shows("setup-back"));
    ASSERT_NE(setup->activation(), nullptr);
    EXPECT_TRUE(setup->activation()->isVisibleTo(setup));
    dropBridge();
    EXPECT_EQ(model().view(), View::Account);
    EXPECT_EQ(title(), SetupModel::permissionsTitle);
    EXPECT_FALSE(shows("setup-back"));
    reconnect();
    EXPECT_EQ(model().view(), View::Ai);
    EXPECT_TRUE(shows("setup-back"));

    button("setup-back")->click();
    EXPECT_EQ(model().view(), View::Permissions);
    button("setup-back-account")->click();
    EXPECT_EQ(model().view(), View::Account);
    EXPECT_EQ(title(), SetupModel::accountTitle);
}

TEST_F(DesktopDeviceSetupTest, TheAccountPageOpensOnMyNetworkOnceAtATime)
{
    button("setup-sign-in")->click();
    auto *page = qobject_cast<NetworkPage *>(stack->top());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->model().desktopSection(), NetworkPageModel::MyNetwork);
    EXPECT_TRUE(model().busy());
    EXPECT_FALSE(button("setup-sign-in")->isEnabled());
    EXPECT_FALSE(button("setup-account")->isEnabled());
    test::runTask(model().openAccountPage());
    EXPECT_EQ(stack->top(), page) << "no second page";

    QPushButton *back = test::shownNamed<QPushButton>(*page, QStringLiteral("Назад"));
    ASSERT_NE(back, nullptr) << "a way back to the setup";
    back->click();
    ASSERT_TRUE(test::waitUntil([&] { return !model().busy(); }));
    EXPECT_EQ(stack->top(), stack->findChild<DesktopDeviceSetup *>());
    EXPECT_TRUE(button("setup-sign-in")->isEnabled());
}

TEST_F(DesktopDeviceSetupTest, TheAiViewFinishesOnlyWithAReadyDevice)
{
    comeUp();
    model().continueToPermissions();
    model().continueToAi();
    test::runTask(model().finish());
    EXPECT_EQ(completions, 1);
}

TEST_F(DesktopDeviceSetupTest, TheSessionSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoesInEachView)
{
    // As the first start shows it: the session over a link of its own, in the window's stack.
    stack.reset();
    auto owned = std::make_unique<NetworkLink>(linkHostFor(controller), relay.baseUrl(), false, clock);
    NetworkLink &own = *owned;
    own.setStateForTest({.token = QStringLiteral("token-0123456789abcdef"),
                         .deviceId = QStringLiteral("dev1"),
                         .networkId = QStringLiteral("net1"),
                         .signedIn = true,
                         .relayEnabled = true});
    auto *session = new DesktopSetupSession(
        controller, [](NetworkLink &) -> QCoro::Task<> { co_return; },
        [](std::unique_ptr<NetworkLink>) -> QWidget * { return new QWidget; }, std::move(owned), clock);
    stack.emplace(session);
    stack->setFont(test::studioFont());
    stack->show();
    comeUp(own, true);
    ASSERT_TRUE(own.connected()) << own.connectionStatus().toStdString();
    SetupModel &steps = *session->setup()->model();
    EXPECT_TRUE(test::settlesAsAScreen(*stack)) << "the account";
    steps.continueToPermissions();
    ASSERT_EQ(steps.view(), View::Permissions);
    EXPECT_TRUE(test::settlesAsAScreen(*stack)) << "the permissions";
    steps.continueToAi();
    ASSERT_EQ(steps.view(), View::Ai);
    EXPECT_TRUE(test::settlesAsAScreen(*stack)) << "the AI";

    own.dispose();
    if (own.autoHost().running())
        test::runTask(own.autoHost().tick());
    test::settlePairingPoll(own);
    stack.reset();
}

} // namespace
} // namespace brevanta
