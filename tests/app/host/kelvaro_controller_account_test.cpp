#include "app/host/kelvaro_controller.h"

#include "app/host/agent_sign_in.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent_controller.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

const QString busyText = QStringLiteral("Смена аккаунта доступна после завершения и проверки текущей задачи");
const QString changedText = QStringLiteral("Аккаунт изменился. Проверьте его и подтвердите снова");
const QString unsupportedCodeText = QStringLiteral("Codex не предоставил поддерживаемый вход по коду");
const std::string deviceCodePage = agentDeviceCodeVerificationUrl;
const std::string signInPage = "https://auth.openai.com/oauth/authorize?response_type=code&redirect_uri="
                               "http%3A%2F%2F127.0.0.1%3A1455%2Fauth%2Fcallback&state=abc";

Json deviceCode(const Json &loginId, const Json &code, const Json &page)
{
    return Json{{"type", "chatgptDeviceCode"}, {"loginId", loginId}, {"userCode", code}, {"verificationUrl", page}};
}

class AccountTest : public test::ScriptedAgentControllerTest
{
protected:
    // An agent signed in as `email`, whose sign-in start answers `started`.
    void connectSignedIn(const std::string &email, const Json &started = Json::object())
    {
        controller.disconnect();
        agent.reply(QStringLiteral("account/read"), test::signedInAccount(email));
        agent.reply(QStringLiteral("account/login/start"), started);
        connectAgent();
        ASSERT_TRUE(controller.connected);
    }

    QString actionFailure(const QString &action, std::optional<QString> identity = std::nullopt, bool localBrowser = false)
    {
        return test::failureMessage([&] { test::runTask(controller.accountAction(action, identity, localBrowser)); });
    }

    std::string gate() const { return test::readText(profile / "account-switch.json"); }
};

TEST_F(AccountTest, RestartWithTheGateSetKeepsASignedInAgentUnusableUntilItIsConfirmed)
{
    test::writeText(profile / "account-switch.json", R"({"confirmation_required":true})");
    connectSignedIn("ana@example.com");
    EXPECT_TRUE(controller.confirmationRequired);
    EXPECT_FALSE(controller.authenticated);
    EXPECT_TRUE(controller.canConfirmAccount());
    EXPECT_EQ(controller.phase, QStringLiteral("Осталось войти в аккаунт"));
    EXPECT_EQ(health().at("state"), "login_required");
    EXPECT_TRUE(agent.requests(QStringLiteral("model/list")).empty());
    EXPECT_FALSE(controller.quotaTimer);
    EXPECT_FALSE(controller.reconnectTimer);

    test::runTask(controller.accountAction(QStringLiteral("account_confirm"), controller.accountIdentity()));
    EXPECT_EQ(gate(), R"({"confirmation_required":false})");
    EXPECT_FALSE(controller.confirmationRequired);
    EXPECT_TRUE(controller.authenticated);
    EXPECT_FALSE(controller.canConfirmAccount());
    EXPECT_FALSE(controller.accountActionRunning);
    EXPECT_EQ(controller.phase, QStringLiteral("Выбран аккаунт Codex"));
    EXPECT_TRUE(controller.quotaTimer);
    EXPECT_TRUE(test::waitUntil([&] { return !agent.requests(QStringLiteral("account/rateLimits/read")).empty(); }));
}

TEST_F(AccountTest, AnAgentWithoutAnAccountIsUsableOnlyWhenItSaysItNeedsNoSignIn)
{
    const struct
    {
        const char *reply;
        bool authenticated;
    } cases[] = {
        {R"({"account":null,"requiresOpenaiAuth":false})", true},
        {R"({"requiresOpenaiAuth":false})", true},
        {R"({"account":null,"requiresOpenaiAuth":true})", false},
        {R"({"account":null})", false},
        {R"({})", false},
        {R"({"account":null,"requiresOpenaiAuth":"false"})", false},
        {R"({"account":null,"requiresOpenaiAuth":null})", false},
    };
    for (const auto &read : cases) {
        SCOPED_TRACE(read.reply);
        controller.disconnect();
        agent.reply(QStringLiteral("account/read"), Json::parse(read.reply));
        connectAgent();
        ASSERT_TRUE(controller.connected);
        EXPECT_EQ(controller.authenticated, read.authenticated);
        EXPECT_EQ(controller.phase, read.authenticated ? QStringLiteral("Codex подключён. Можно разговаривать")
                                                       : QStringLiteral("Осталось войти в аккаунт"));
        EXPECT_EQ(bool(controller.quotaTimer), read.authenticated);
    }
}

TEST_F(AccountTest, AConfirmationMustNameTheAccountSignedInNow)
{
    test::writeText(profile / "account-switch.json", R"({"confirmation_required":true})");
    connectSignedIn("ana@example.com");
    const QString seenBefore = controller.accountIdentity();
    connectSignedIn("boris@example.com");
    EXPECT_NE(controller.accountIdentity(), seenBefore);
    EXPECT_EQ(actionFailure(QStringLiteral("account_confirm"), seenBefore), changedText);
    EXPECT_EQ(actionFailure(QStringLiteral("account_confirm")), changedText);
    EXPECT_EQ(gate(), R"({"confirmation_required":true})");
    EXPECT_FALSE(controller.authenticated);
    EXPECT_FALSE(controller.accountActionRunning);

    controller.disconnect();
    agent.reply(QStringLiteral("account/read"), {{"account", nullptr}, {"requiresOpenaiAuth", true}});
    connectAgent();
    EXPECT_EQ(actionFailure(QStringLiteral("account_confirm"), controller.accountIdentity()),
              QStringLiteral("Сначала завершите вход в выбранный аккаунт"));
}

TEST_F(AccountTest, CancelWhileSignedInKeepsTheAccountButAsksForAConfirmation)
{
    connectSignedIn("ana@example.com");
    ASSERT_TRUE(controller.authenticated);
    test::runTask(controller.accountAction(QStringLiteral("account_cancel")));
    EXPECT_EQ(gate(), R"({"confirmation_required":true})");
    EXPECT_FALSE(controller.authenticated);
    EXPECT_FALSE(controller.quotaTimer);
    EXPECT_EQ(controller.accountInfo.at("email"), "ana@example.com");
    EXPECT_TRUE(controller.canConfirmAccount());
    EXPECT_EQ(controller.phase, QStringLiteral("Вход отменён. Выберите аккаунт для продолжения"));
    EXPECT_TRUE(agent.requests(QStringLiteral("account/logout")).empty());
    EXPECT_TRUE(agent.requests(QStringLiteral("account/login/start")).empty());
}

TEST_F(AccountTest, DeviceCodeSignInIsCheckedAndAPendingOneIsCancelledByTheNextAction)
{
    struct Case
    {
        const char *name;
        Json started;
        std::optional<QString> failure;
        std::optional<QString> pendingLogin;
    };
    const Case cases[] = {
        {"accepted", deviceCode("L1", "ABCD-1234", deviceCodePage), std::nullopt, QStringLiteral("L1")},
        {"three characters", deviceCode("L1", "ABC", deviceCodePage), unsupportedCodeText, QStringLiteral("L1")},
        {"a blank in the code", deviceCode("L1", "AB CD", deviceCodePage), unsupportedCodeText, QStringLiteral("L1")},
        {"another page", deviceCode("L1", "ABCD-1234", "http://127.0.0.1:9/codex/device"), unsupportedCodeText,
         QStringLiteral("L1")},
        {"no login id", deviceCode(nullptr, "ABCD-1234", deviceCodePage), unsupportedCodeText, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connectSignedIn("ana@example.com", c.started);
        const std::size_t logouts = agent.requests(QStringLiteral("account/logout")).size();
        EXPECT_EQ(actionFailure(QStringLiteral("account_switch")), c.failure.value_or(QString()));
        EXPECT_EQ(agent.requests(QStringLiteral("account/logout")).size(), logouts + 1);
        EXPECT_EQ(agent.requests(QStringLiteral("account/login/start")).back(),
                  Json({{"type", "chatgptDeviceCode"}}));
        EXPECT_EQ(gate(), R"({"confirmation_required":true})");
        EXPECT_FALSE(controller.authenticated);
        EXPECT_TRUE(controller.accountInfo.empty());
        EXPECT_FALSE(controller.accountActionRunning);
        EXPECT_EQ(controller.loginId, c.pendingLogin);
        EXPECT_EQ(controller.userCode.has_value(), !c.failure);

        const std::size_t cancels = agent.requests(QStringLiteral("account/login/cancel")).size();
        test::runTask(controller.accountAction(QStringLiteral("account_cancel")));
        const auto cancelled = agent.requests(QStringLiteral("account/login/cancel"));
        ASSERT_EQ(cancelled.size(), cancels + (c.pendingLogin ? 1 : 0));
        if (c.pendingLogin) {
            EXPECT_EQ(cancelled.back(), Json({{"loginId", "L1"}}));
        }
        EXPECT_EQ(controller.loginId, std::nullopt);
        EXPECT_EQ(controller.userCode, std::nullopt);
    }
}

TEST_F(AccountTest, PublishedDeviceCodeEndsWithItsExpiryAndTheCompletedSignInAsksForAConfirmation)
{
    connectSignedIn("ana@example.com", deviceCode("L1", "ABCD-1234", deviceCodePage));
    test::runTask(controller.accountAction(QStringLiteral("account_switch")));
    const qint64 expiresAt = (clock.wallMs() + 600'000) / 1000;
    EXPECT_EQ(controller.phase, QStringLiteral("Войдите в нужный аккаунт и подтвердите его в пульте"));
    EXPECT_EQ(controller.publicAccountState(), Json({{"switch_supported", true},
                                                     {"identity", controller.accountIdentity()},
                                                     {"email", nullptr},
                                                     {"plan", nullptr},
                                                     {"confirmation_required", true},
                                                     {"signed_in", false},
                                                     {"login_pending", true},
                                                     {"login_method", "device_code"},
                                                     {"user_code", "ABCD-1234"},
                                                     {"verification_url", deviceCodePage},
                                                     {"expires_at", expiresAt}}));

    clock.advance(600s);
    const Json expired = controller.publicAccountState();
    EXPECT_FALSE(expired.contains("user_code"));
    EXPECT_FALSE(expired.contains("verification_url"));
    EXPECT_FALSE(expired.contains("expires_at"));
    EXPECT_EQ(expired.at("login_pending"), true);
    EXPECT_EQ(controller.userCode, QStringLiteral("ABCD-1234"));

    agent.notify(QStringLiteral("account/login/completed"), {{"loginId", "L1"}, {"success", true}});
    ASSERT_TRUE(test::waitUntil([&] { return !controller.accountInfo.empty(); }));
    EXPECT_EQ(controller.loginId, std::nullopt);
    EXPECT_EQ(controller.userCode, std::nullopt);
    EXPECT_EQ(controller.userCodeExpiresAt, std::nullopt);
    EXPECT_EQ(controller.phase, QStringLiteral("Проверьте аккаунт и подтвердите выбор"));
    EXPECT_TRUE(controller.canConfirmAccount());
    EXPECT_FALSE(controller.authenticated);
}

TEST_F(AccountTest, BrowserSignInKeepsOnlyAVendorAddressWithALoopbackCallback)
{
    const Json page{{"type", "chatgpt"}, {"loginId", "B1"}, {"authUrl", signInPage}};
    connectSignedIn("ana@example.com", page);
    test::runTask(controller.login());
    EXPECT_EQ(agent.requests(QStringLiteral("account/login/start")).back(), Json({{"type", "chatgpt"}}));
    EXPECT_EQ(controller.loginId, QStringLiteral("B1"));
    EXPECT_EQ(controller.browserLoginUrl, QString::fromStdString(signInPage));
    EXPECT_EQ(controller.phase, QStringLiteral("Завершите вход в браузере, затем подтвердите выбранный аккаунт"));
    EXPECT_EQ(controller.publicAccountState().at("login_method"), "host_browser");

    Json foreign = page;
    foreign["authUrl"] = "https://auth.openai.com:8443/oauth/authorize?redirect_uri=http%3A%2F%2F127.0.0.1%3A1455%2Fauth%2Fcallback";
    connectSignedIn("ana@example.com", foreign);
    EXPECT_EQ(actionFailure(QStringLiteral("account_browser")), QStringLiteral("Codex вернул неподдерживаемый адрес входа"));
    EXPECT_EQ(controller.browserLoginUrl, std::nullopt);
    EXPECT_EQ(controller.loginId, QStringLiteral("B1"));

    connectSignedIn("ana@example.com", Json{{"type", "chatgpt"}, {"loginId", "B2"}});
    EXPECT_EQ(actionFailure(QStringLiteral("account_browser")), QStringLiteral("Codex не предоставил браузерный вход"));
    // The earlier sign-in was let go first.
    EXPECT_EQ(agent.requests(QStringLiteral("account/login/cancel")).back(), Json({{"loginId", "B1"}}));
}

TEST_F(AccountTest, AccountActionsWaitForAnIdleConnectedAgent)
{
    EXPECT_EQ(actionFailure(QStringLiteral("account_cancel")), busyText);
    connectSignedIn("ana@example.com");
    controller.keepTurnJournal(turnJournal);
    const std::function<void()> blocks[] = {
        [&] { controller.busy = true; },
        [&] { controller.uncertain = true; },
        [&] { turnJournal.begin(QStringLiteral("thread-1")); },
        [&] { controller.powerTestId = QStringLiteral("t1"); },
        [&] { controller.accountActionRunning = true; },
    };
    for (const auto &block : blocks) {
        block();
        EXPECT_EQ(actionFailure(QStringLiteral("account_cancel")), busyText);
        controller.busy = controller.uncertain = controller.accountActionRunning = false;
        turnJournal.complete(QStringLiteral("thread-1"), std::nullopt);
        controller.powerTestId.reset();
    }
    EXPECT_FALSE(std::filesystem::exists(profile / "account-switch.json"));
    EXPECT_EQ(actionFailure(QStringLiteral("account_logout")), QStringLiteral("Неизвестное действие аккаунта"));
    EXPECT_FALSE(controller.accountActionRunning);
}

TEST_F(AccountTest, IdentityDigestsTypeEmailPlanAndIdAndADamagedGateFailsTheRead)
{
    controller.accountInfo = Json{{"type", "chatgpt"}, {"email", "ana@example.com"}, {"planType", "plus"}};
    // SHA-256 of {"type":"chatgpt","email":"ana@example.com","plan":"plus","id":null}.
    EXPECT_EQ(controller.accountIdentity(), QStringLiteral("a3825594c7c107ca8e5677c9745e8e4f4723938cad2611130f846c9304b353d9"));

    test::writeText(profile / "account-switch.json", "[true]");
    connectAgent();
    EXPECT_FALSE(controller.connected);
    EXPECT_EQ(controller.detail, QStringLiteral("Неверные данные: Некорректный JSON"));
    EXPECT_EQ(health().at("error_category"), "ValidationFailure");
}

} // namespace
} // namespace brevanta
