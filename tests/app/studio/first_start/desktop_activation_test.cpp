#include "app/studio/first_start/desktop_activation.h"

#include "app/common/failures.h"
#include "app/host/kelvaro_controller.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent_controller.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using ActivationModel = DesktopActivationModel;

const std::string signInPage = "https://auth.openai.com/oauth/authorize?response_type=code&redirect_uri="
                               "http%3A%2F%2F127.0.0.1%3A1455%2Fauth%2Fcallback&state=abc";

// The activation screen over the controller of a scripted agent; the finish action and the
// browser are recorded.
class DesktopActivationTest : public test::ScriptedAgentControllerTest
{
protected:
    DesktopActivationTest()
        : screen(
              controller,
              [this]() -> QCoro::Task<> {
                  ++finishes;
                  if (refuseFinish)
                      throw Failure(QStringLiteral("Изменился режим запуска"));
                  co_return;
              },
              [this](QString address) -> QCoro::Task<> {
                  opened.push_back(address);
                  co_return;
              })
    {
        screen.show();
    }

    void TearDown() override
    {
        controller.disconnect();
        ScriptedAgentControllerTest::TearDown();
    }

    ActivationModel &model() { return *screen.model(); }
    void press(const char *name) { screen.findChild<QPushButton *>(QString::fromLatin1(name))->click(); }
    bool showsButton(const char *name)
    {
        return screen.findChild<QPushButton *>(QString::fromLatin1(name))->isVisibleTo(&screen);
    }
    bool shows(const QString &text) { return test::shownNamed<QLabel>(screen, text) != nullptr; }
    QStringList enabledButtons()
    {
        QStringList enabled;
        for (const char *name : {"activation-connect", "activation-sign-in", "activation-check", "activation-finish"}) {
            auto *button = screen.findChild<QPushButton *>(QString::fromLatin1(name));
            if (button->isVisibleTo(&screen) && button->isEnabled())
                enabled << button->text();
        }
        return enabled;
    }
    void waitIdle() { ASSERT_TRUE(test::waitUntil([&] { return !model().busy(); })); }
    // An agent that reads as `account`, behind the confirmation gate when `gated`.
    void connectWith(const Json &account, bool gated)
    {
        if (gated)
            test::writeText(profile / "account-switch.json", R"({"confirmation_required":true})");
        agent.reply(QStringLiteral("account/read"), account);
        connectAgent();
        ASSERT_TRUE(controller.connected);
    }

    int finishes = 0;
    bool refuseFinish = false;
    QStringList opened;
    DesktopActivation screen;
};

TEST_F(DesktopActivationTest, AMissingRuntimeShowsTheNoticeAndTheDetailInTheHelp)
{
    const test::TempDir empty;
    test::ScopedEnvironment environment;
    for (const char *name : {"KELVARO_CODEX_BIN", "KELVARO_CODEX_RUNTIME_DIR", "KELVARO_DATA_DIR"})
        environment.unset(name);
    environment.set("PATH", empty.path().string());
    environment.set("HOME", empty.path().string());
    EXPECT_EQ(model().heading(), ActivationModel::pendingHeading);
    EXPECT_TRUE(shows(ActivationModel::stoppedStatus));
    EXPECT_FALSE(shows(ActivationModel::failureNotice));
    EXPECT_EQ(model().help(), controller.phase) << "the phase while there is no detail";

    press("activation-connect");
    waitIdle();
    ASSERT_TRUE(controller.detail.has_value());
    EXPECT_TRUE(shows(ActivationModel::failureNotice));
    EXPECT_EQ(model().help(), *controller.detail);
    EXPECT_NE(test::named<QLabel>(screen, *controller.detail), nullptr) << "in the collapsed section";
    EXPECT_TRUE(model().error().isEmpty()) << "connect never fails to its caller";
    EXPECT_TRUE(showsButton("activation-connect"));
    controller.connecting = true;
    emit controller.changed();
    EXPECT_FALSE(screen.findChild<QPushButton *>(QStringLiteral("activation-connect"))->isEnabled())
        << "not while the controller reconnects on its own";
}

TEST_F(DesktopActivationTest, AnAccountAwaitingConfirmationIsOfferedByItsAddressAndMustNotChangeMeanwhile)
{
    connectWith(test::signedInAccount("ana@example.com"), true);
    EXPECT_TRUE(shows(ActivationModel::runningStatus));
    EXPECT_TRUE(showsButton("activation-check"));
    EXPECT_EQ(screen.findChild<QPushButton *>(QStringLiteral("activation-sign-in"))->text(),
              QStringLiteral("Использовать ana@example.com"));

    // Another account signs in between what the user saw and the press.
    agent.reply(QStringLiteral("account/read"), test::signedInAccount("boris@example.com"));
    press("activation-sign-in");
    waitIdle();
    EXPECT_EQ(model().error(), ActivationModel::failureText);
    EXPECT_TRUE(shows(ActivationModel::failureText));
    EXPECT_FALSE(controller.authenticated);

    // Seen again, the account now shown is the one confirmed.
    agent.reply(QStringLiteral("account/read"), test::signedInAccount("boris@example.com"));
    test::runTask(controller.account());
    press("activation-sign-in");
    waitIdle();
    EXPECT_TRUE(model().error().isEmpty());
    EXPECT_TRUE(controller.authenticated);
    EXPECT_EQ(model().heading(), ActivationModel::readyHeading);
    EXPECT_TRUE(shows(ActivationModel::readyText));
    EXPECT_EQ(enabledButtons(), QStringList{ActivationModel::finishLabel});
}

TEST_F(DesktopActivationTest, AnAccountWithoutAnAddressIsTheChosenOne)
{
    connectWith(Json{{"account", {{"type", "chatgpt"}, {"planType", "plus"}}}, {"requiresOpenaiAuth", true}}, true);
    EXPECT_EQ(model().signInLabel(), QStringLiteral("Использовать выбранный аккаунт"));
}

TEST_F(DesktopActivationTest, BrowserSignInOpensOnlyTheProvidersHttpsPage)
{
    connectWith(Json{{"account", nullptr}, {"requiresOpenaiAuth", true}}, false);
    EXPECT_EQ(model().signInLabel(), ActivationModel::browserSignInLabel);
    agent.reply(QStringLiteral("account/login/start"), Json{{"type", "chatgpt"}, {"loginId", "B1"}, {"authUrl", signInPage}});
    press("activation-sign-in");
    waitIdle();
    EXPECT_EQ(opened, QStringList{QString::fromStdString(signInPage)});
    EXPECT_TRUE(model().error().isEmpty());

    opened.clear();
    agent.reply(QStringLiteral("account/login/start"),
                Json{{"type", "chatgpt"}, {"loginId", "B2"}, {"authUrl", "http://127.0.0.1:1455/oauth/authorize"}});
    press("activation-sign-in");
    waitIdle();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(model().error(), ActivationModel::failureText);
}

TEST_F(DesktopActivationTest, EveryButtonWaitsForTheRunningActionAndComesBackAfterItFailed)
{
    connectWith(test::signedInAccount("ana@example.com"), true);
    const QStringList all{QStringLiteral("Использовать ana@example.com"), ActivationModel::checkLabel};
    ASSERT_EQ(enabledButtons(), all);
    std::optional<QStringList> whileRunning;
    agent.answer(QStringLiteral("account/read"), [&](const Json &) -> JsonObject {
        whileRunning = enabledButtons();
        throw RpcFailure(QStringLiteral("Нет ответа"));
    });
    press("activation-check");
    waitIdle();
    EXPECT_EQ(whileRunning, QStringList());
    EXPECT_EQ(model().error(), ActivationModel::failureText);
    EXPECT_EQ(enabledButtons(), all);
}

TEST_F(DesktopActivationTest, OpenConversationRunsTheFinishActionAndShowsOnlyTheOneFailureText)
{
    connectWith(test::signedInAccount("ana@example.com"), false);
    refuseFinish = true;
    press("activation-finish");
    waitIdle();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(model().error(), ActivationModel::failureText);
    EXPECT_FALSE(shows(QStringLiteral("Изменился режим запуска")));
    refuseFinish = false;
    press("activation-finish");
    waitIdle();
    EXPECT_EQ(finishes, 2);
    EXPECT_TRUE(model().error().isEmpty());
}

TEST_F(DesktopActivationTest, TheScreenOfferingAnAccountSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    connectWith(test::signedInAccount("ana@example.com"), true);
    ASSERT_TRUE(showsButton("activation-check"));
    screen.setFont(test::studioFont());
    EXPECT_TRUE(test::settlesAsAScreen(screen));
}

} // namespace
} // namespace brevanta
