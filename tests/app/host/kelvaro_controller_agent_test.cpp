/*
 * Connects the controller to a real agent CLI process, with a loopback server in place of the
 * model, and checks sign-in, the model list, the quota and the confirmation gate. A test first
 * prepares the profile and environment. It then calls connect(), which builds the agent's home and
 * waits for the attempt to end, and afterwards reads the controller's public state and the health
 * file in the profile. Account actions run to their end, and their failures are compared as text.
 */
#include "app/host/kelvaro_controller.h"

#include "app/host/agent_sign_in.h"
#include "app/host/model_efforts.h"
#include "local_relay/fake_model_server.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::qpath;

// The controller driving the pinned agent CLI, whose model is a fake on loopback.
class ControllerAgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing CLI shows up as
        // this one message and not as a failed connection.
        ASSERT_TRUE(QFileInfo(test::codexExecutable()).isExecutable())
            << "The pinned agent CLI is not installed: run `npm ci` in tools/agent (tools/dev does it).";
    }

    void TearDown() override
    {
        // Disposal comes first, so that the wait covers the children it ends. Both happen before
        // the fixture's members, and with them the temporary profile, are destroyed.
        controller.dispose();
        test::waitForChildProcessesToEnd();
    }

    void connect(bool requiresSignIn)
    {
        // The home is optional because its sign-in setting differs per test. It has to exist
        // before the agent process starts.
        home.emplace(model.port(), requiresSignIn);
        test::runTask(controller.connect(test::codexExecutable()), 30s);
        ASSERT_TRUE(controller.connected) << controller.detail.value_or(QString()).toStdString();
    }

    QString actionFailure(const QString &action)
    {
        // Gives an empty string when the action succeeds, which the cancel in the device code test
        // relies on.
        return test::failureMessage([&] { test::runTask(controller.accountAction(action), 30s); });
    }

    std::string healthState() const
    {
        // Reads the state from disk, as another process would see it. A missing key throws and
        // fails the test.
        return Json::parse(test::readText(profile / "connection-health.json")).at("state");
    }

    test::FakeModelServer model;
    std::optional<test::CodexAgentHome> home;
    test::TempDir profile;
    test::ManualClock clock;
    // Declared after the profile and the clock it is built from, so it is destroyed before them.
    test::ControllerHarness controller{qpath(profile.path()), clock};
};

TEST_F(ControllerAgentTest, AnAgentThatNeedsNoSignInListsItsModelsAndHasNoQuotaToShow)
{
    connect(false);
    EXPECT_TRUE(controller.authenticated);
    EXPECT_EQ(controller.phase, QStringLiteral("Codex подключён. Можно разговаривать"));
    EXPECT_EQ(healthState(), "ready");
    ASSERT_FALSE(controller.models.empty());
    const auto chosen = std::find_if(controller.models.begin(), controller.models.end(),
                                     [](const Json &entry) { return entry.value("isDefault", false); });
    ASSERT_NE(chosen, controller.models.end());
    EXPECT_EQ(controller.model, QString::fromStdString(chosen->at("model")));

    // Without a vendor account the agent refuses to read the limits.
    ASSERT_TRUE(test::waitUntil([&] { return controller.quota.contains("error"); }, 30s));
    EXPECT_EQ(controller.quota, Json({{"error", "Не удалось обновить лимиты Codex"}}));

    const QStringList efforts = modelEfforts(&*chosen);
    ASSERT_FALSE(efforts.isEmpty());
    // The effort comes from the chosen model's own list, so it is one that this model offers.
    test::runTask(controller.setModelPreferences(*controller.model, efforts.front()));
    EXPECT_EQ(controller.effectiveEffort(), efforts.front());
}

TEST_F(ControllerAgentTest, ASignedOutAgentWaitsForABrowserSignInOnTheVendorsPage)
{
    connect(true);
    EXPECT_FALSE(controller.authenticated);
    EXPECT_EQ(controller.phase, QStringLiteral("Осталось войти в аккаунт"));
    EXPECT_EQ(healthState(), "login_required");
    EXPECT_TRUE(controller.models.empty());
    EXPECT_EQ(controller.model, std::nullopt);

    test::runTask(controller.accountAction(QStringLiteral("account_browser")), 30s);
    ASSERT_TRUE(controller.browserLoginUrl);
    EXPECT_TRUE(controller.browserLoginUrl->startsWith(QStringLiteral("https://auth.openai.com/oauth/authorize?")));
    EXPECT_TRUE(controller.loginId);
    EXPECT_EQ(controller.phase, QStringLiteral("Завершите вход в браузере, затем подтвердите выбранный аккаунт"));

    test::runTask(controller.accountAction(QStringLiteral("account_cancel")), 30s);
    EXPECT_EQ(controller.loginId, std::nullopt);
    EXPECT_EQ(controller.browserLoginUrl, std::nullopt);
    // Cancelling forgets the sign-in but leaves the gate up, and with no account signed in there
    // is nothing to confirm.
    EXPECT_TRUE(controller.confirmationRequired);
    EXPECT_FALSE(controller.canConfirmAccount());
}

TEST_F(ControllerAgentTest, ADeviceCodeForAnotherVerificationPageIsRefusedAndItsSignInCancelled)
{
    // The agent asks this stand-in for its code and names the stand-in's page for entering it.
    test::FakeModelServer issuer;
    issuer.answerJson({{"device_auth_id", "device-1"}, {"user_code", "ABCD-1234"}, {"interval", "30"}});
    test::ScopedEnvironment environment;
    // Set before connect(), because a child process takes its environment when it starts.
    environment.set("CODEX_APP_SERVER_LOGIN_ISSUER", "http://127.0.0.1:" + std::to_string(issuer.port()));
    connect(true);

    EXPECT_EQ(actionFailure(QStringLiteral("account_switch")), QStringLiteral("Codex не предоставил поддерживаемый вход по коду"));
    ASSERT_EQ(issuer.requests().size(), 1u);
    // The refusal shows no code but keeps the login id, so account_cancel still has a sign-in to
    // end.
    EXPECT_TRUE(controller.loginId);
    EXPECT_EQ(controller.userCode, std::nullopt);
    EXPECT_EQ(actionFailure(QStringLiteral("account_cancel")), QString());
    EXPECT_EQ(controller.loginId, std::nullopt);
}

TEST_F(ControllerAgentTest, TheConfirmationGateOutlivesARestart)
{
    // The controller was built with the fixture, before this file existed, so the gate is read no
    // earlier than connect().
    test::writeText(profile / "account-switch.json", R"({"confirmation_required":true})");
    connect(false);
    // The agent itself needs no sign-in here. The stored gate alone keeps the account
    // unauthenticated and the model list empty.
    EXPECT_FALSE(controller.authenticated);
    EXPECT_EQ(healthState(), "login_required");
    EXPECT_TRUE(controller.models.empty());
    EXPECT_EQ(actionFailure(QStringLiteral("account_confirm")), QStringLiteral("Сначала завершите вход в выбранный аккаунт"));
}

} // namespace
} // namespace brevanta
