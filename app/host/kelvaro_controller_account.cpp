/*
 * Runs the account side of the controller: reads who is signed in, switches accounts by device
 * code or browser, and holds work back until the user confirms the choice. A switch first writes a
 * gate to disk, then signs out and starts a new sign-in; confirming rereads the account, compares
 * identities and lowers the gate. While the gate is up the controller counts as not authenticated,
 * even if the agent reports an account. Only one account action runs at a time, and code that
 * resumes after an await checks that the controller still exists before it touches a member.
 */
#include "app/host/kelvaro_controller.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/host/agent_sign_in.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>

#include <exception>

namespace brevanta {

namespace {

// 64 << 10 is 65536. The same limit bounds both the file read and the JSON parse.
constexpr qint64 gateFileLimit = 64 << 10;
// Ten minutes, counted on the host's clock from the moment the code arrives; the agent's reply is
// not asked for a lifetime.
constexpr qint64 deviceCodeLifetimeMs = 600'000;

const QString busyText = QStringLiteral("Смена аккаунта доступна после завершения и проверки текущей задачи");

QString gateFile(const QString &directory)
{
    return directory + QStringLiteral("/account-switch.json");
}

} // namespace

QCoro::Task<> KelvaroController::account()
{
    // Both connect and disconnect raise the generation, so a reply that arrives after either of
    // them is dropped instead of overwriting newer state.
    const int generation = connectionGeneration;
    QPointer<KelvaroController> self(this);
    // Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.
    QCoro::Task<JsonObject> reading = m_agent->request(QStringLiteral("account/read"), {{"refreshToken", false}});
    const JsonObject reply = co_await reading;
    // self goes first: the other two tests read members of a controller that may be gone.
    if (!self || disposed || connectionGeneration != generation)
        co_return;
    // The gate is read from disk on every account read. No file leaves confirmationRequired as it
    // is, and an unreadable one throws before any account state changes.
    if (const std::optional<bool> gate = readAccountGate())
        confirmationRequired = *gate;
    const Json result(reply);
    const Json *signedIn = jsonMember(result, "account");
    // A null account becomes an empty object, so accountInfo.empty() means signed out everywhere
    // else.
    const bool hasAccount = signedIn && signedIn->is_object();
    accountInfo = hasAccount ? *signedIn : Json::object();
    // Only an agent that says so needs no sign-in: a reply without the flag is no such word.
    const auto needsSignIn = jsonField<bool>(result, "requiresOpenaiAuth");
    // With no account and the flag sent as false, authenticated becomes true unless the gate is
    // up. With no account and no flag it stays false.
    const bool signInWaived = needsSignIn.present() && !needsSignIn.value;
    authenticated = !confirmationRequired && (hasAccount || signInWaived);
    if (authenticated) {
        // During an attempt completeConnection asks for the quota itself, so asking here would do
        // it twice.
        if (!connecting)
            refreshQuota();
        if (!quotaTimer)
            startQuotaTimer();
    } else {
        // Reached also with an account present but unconfirmed: its quota is not shown or polled
        // until the gate is down.
        quotaTimer.reset();
        quota = Json::object();
    }
    notifyListeners();
}

QCoro::Task<> KelvaroController::accountAction(QString action, std::optional<QString> expectedIdentity, bool localBrowser)
{
    // An uncertain or pending turn counts as running, because a sign-out in the middle of it would
    // pull the account from under the task.
    const bool idle = connected && !busy && !uncertain && !nativeTurnPending()
                      && !accountActionRunning && !powerTestId;
    if (!idle)
        throw StateRefusal(busyText);
    accountActionRunning = true;
    QPointer<KelvaroController> self(this);
    // The failure is held rather than thrown at once, so that the running flag is cleared and the
    // listeners are told on both paths. Otherwise one failed action would block all later ones.
    std::exception_ptr failure;
    try {
        if (action == QLatin1String("account_confirm"))
            co_await confirmAccount(expectedIdentity);
        else if (action == QLatin1String("account_switch") || action == QLatin1String("account_browser")
                 || action == QLatin1String("account_cancel"))
            co_await switchAccount(action, localBrowser);
        else
            throw StateRefusal(QStringLiteral("Неизвестное действие аккаунта"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    accountActionRunning = false;
    notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> KelvaroController::login()
{
    // The last argument makes switchAccount use the browser although the action is the plain
    // switch.
    return accountAction(QStringLiteral("account_switch"), std::nullopt, true);
}

QCoro::Task<> KelvaroController::confirmAccount(const std::optional<QString> &expectedIdentity)
{
    QPointer<KelvaroController> self(this);
    // Reads the agent's present account first, so the identity compared below is not an old one.
    co_await account();
    if (!self)
        co_return;
    if (accountInfo.empty() || userCode || loginId)
        throw StateRefusal(QStringLiteral("Сначала завершите вход в выбранный аккаунт"));
    // A request without an identity is refused like a wrong one.
    if (!expectedIdentity || *expectedIdentity != accountIdentity())
        throw StateRefusal(QStringLiteral("Аккаунт изменился. Проверьте его и подтвердите снова"));
    // The gate has to be lowered on disk before the second account() call, which reads the file
    // again and would otherwise put confirmationRequired back. That second call then fills in the
    // quota.
    saveAccountGate(false);
    authenticated = true;
    phase = QStringLiteral("Выбран аккаунт Codex");
    co_await account();
}

QCoro::Task<> KelvaroController::switchAccount(const QString &action, bool localBrowser)
{
    QPointer<KelvaroController> self(this);
    // Written before anything is asked of the agent: if a later step fails or the program ends,
    // the gate still demands a confirmation.
    saveAccountGate(true);
    authenticated = false;
    quotaTimer.reset();
    // Let go of the pending sign-in before asking the agent to cancel it: an agent that restarted
    // no longer knows it, and its refusal must not hold every later action.
    if (const std::optional<QString> pending = std::exchange(loginId, std::nullopt)) {
        QCoro::Task<JsonObject> cancelling = m_agent->request(QStringLiteral("account/login/cancel"), {{"loginId", *pending}});
        co_await cancelling;
        if (!self)
            co_return;
    }
    userCode.reset();
    userCodeExpiresAt.reset();
    browserLoginUrl.reset();
    // A cancel stops short of the sign-out. The agent keeps its account, which can still be
    // confirmed, and the gate stays up.
    if (action == QLatin1String("account_cancel")) {
        phase = QStringLiteral("Вход отменён. Выберите аккаунт для продолжения");
        co_return;
    }

    QCoro::Task<JsonObject> signingOut = m_agent->request(QStringLiteral("account/logout"));
    co_await signingOut;
    if (!self)
        co_return;
    accountInfo = Json::object();
    quota = Json::object();
    models.clear();

    const bool browser = localBrowser || action == QLatin1String("account_browser");
    QCoro::Task<JsonObject> starting =
        m_agent->request(QStringLiteral("account/login/start"), {{"type", browser ? "chatgpt" : "chatgptDeviceCode"}});
    const JsonObject started = co_await starting;
    if (!self)
        co_return;
    // Kept before the reply is checked, so that a sign-in refused below can still be cancelled by
    // the next switch.
    if (const auto id = jsonField<QString>(Json(started), "loginId"); id.present())
        loginId = id.value;
    if (browser)
        acceptBrowserLogin(started);
    else
        acceptDeviceCode(started);
}

void KelvaroController::acceptDeviceCode(const JsonObject &started)
{
    // Anchored, so the whole code must fit: "ABCD-1234" passes, "ABC" is too short and "AB CD" has
    // a space.
    static const QRegularExpression codePattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9-]{4,32}")));
    const Json result(started);
    const auto id = jsonField<QString>(result, "loginId");
    const auto code = jsonField<QString>(result, "userCode");
    const auto page = jsonField<QString>(result, "verificationUrl");
    // All fields are checked before any is stored, and the page must equal the one known address,
    // since publicAccountState hands out that constant and not the agent's text.
    if (!id.present() || !code.present() || !codePattern.match(code.value).hasMatch() || !page.present()
        || page.value != QLatin1String(agentDeviceCodeVerificationUrl))
        throw StateRefusal(QStringLiteral("Codex не предоставил поддерживаемый вход по коду"));
    loginId = id.value;
    userCode = code.value;
    userCodeExpiresAt = QDateTime::fromMSecsSinceEpoch(m_clock.wallMs() + deviceCodeLifetimeMs);
    phase = QStringLiteral("Войдите в нужный аккаунт и подтвердите его в пульте");
}

void KelvaroController::acceptBrowserLogin(const JsonObject &started)
{
    const auto address = jsonField<QString>(Json(started), "authUrl");
    // loginId can only come from this same reply, because switchAccount emptied it before asking.
    if (!loginId || !address.present())
        throw StateRefusal(QStringLiteral("Codex не предоставил браузерный вход"));
    browserLoginUrl = browserLoginUri(address.value).toString(QUrl::FullyEncoded);
    phase = QStringLiteral("Завершите вход в браузере, затем подтвердите выбранный аккаунт");
}

void KelvaroController::saveAccountGate(bool required)
{
    if (!QDir().mkpath(directory))
        throw FileFailure(FileFailure::Kind::System, QStringLiteral("Не удалось создать папку %1").arg(directory));
    const Json gate{{"confirmation_required", required}};
    writeStateFile(gateFile(directory), QByteArray::fromStdString(plainJson(gate)), QStringLiteral(".tmp"));
    // Set after the write, so a failed write throws and leaves memory and disk in agreement.
    confirmationRequired = required;
}

std::optional<bool> KelvaroController::readAccountGate() const
{
    const QString file = gateFile(directory);
    // No file is reported as nullopt, which account() treats differently from a stored false.
    if (!pathExists(file))
        return std::nullopt;
    const Json gate = parseJson(readRegularFile(file, gateFileLimit), gateFileLimit);
    if (!gate.is_object())
        throw ValidationFailure(QStringLiteral("Некорректный JSON"));
    return jsonField<bool>(gate, "confirmation_required").value;
}

bool KelvaroController::canConfirmAccount() const
{
    return confirmationRequired && !accountInfo.empty() && !loginId && !userCode;
}

// Hashes type, email, plan and id together, so a changed plan also gives a new identity and a
// confirmation made for the old one is refused.
QString KelvaroController::accountIdentity() const
{
    const Json identity{
        {"type", jsonMemberOrNull(accountInfo, "type")},
        {"email", jsonMemberOrNull(accountInfo, "email")},
        {"plan", jsonMemberOrNull(accountInfo, "planType")},
        {"id", jsonMemberOrNull(accountInfo, "id")},
    };
    return sha256Hex(QByteArray::fromStdString(plainJson(identity)));
}

Json KelvaroController::publicAccountState() const
{
    Json state{
        {"switch_supported", true},
        {"identity", accountIdentity()},
        {"email", jsonMemberOrNull(accountInfo, "email")},
        {"plan", jsonMemberOrNull(accountInfo, "planType")},
        {"confirmation_required", confirmationRequired},
        {"signed_in", !accountInfo.empty()},
        {"login_pending", loginId.has_value()},
        {"login_method", browserLoginUrl ? "host_browser" : "device_code"},
    };
    const qint64 now = m_clock.wallMs();
    // An expired code is left out, while login_pending stays true until the sign-in completes or
    // is cancelled.
    if (userCode && userCodeExpiresAt && userCodeExpiresAt->toMSecsSinceEpoch() > now) {
        state["user_code"] = *userCode;
        state["verification_url"] = agentDeviceCodeVerificationUrl;
        // Milliseconds to whole seconds: an expiry at 1600500 ms is sent as 1600.
        state["expires_at"] = userCodeExpiresAt->toMSecsSinceEpoch() / 1000;
    }
    return state;
}

} // namespace brevanta
