/*
 * Derives the texts and button states of the assistant settings from the controller's state, and
 * runs the user's actions as coroutines. Nearly everything shown is read from the controller on
 * demand; the model itself keeps only its busy flag, its last error and the typed program path.
 * Every action passes through run(), which admits one at a time, turns a std::exception into the
 * error line and emits changed() at the start and at the end. The controller's own changed() is
 * forwarded, so a view needs to watch just this object.
 */
#include "app/studio/integration_settings/assistant_settings_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/host/agent_sign_in.h"
#include "app/host/desktop_platform.h"
#include "app/host/kelvaro_controller.h"
#include "app/studio/integration_settings/automation_settings_model.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace brevanta {

const QString AssistantSettingsModel::heading = QStringLiteral("Помощник");
const QString AssistantSettingsModel::introduction = QStringLiteral("Подключение Codex и модель для ваших проектов.");
const QString AssistantSettingsModel::connectedTitle = QStringLiteral("Codex подключён");
const QString AssistantSettingsModel::signInNeededTitle = QStringLiteral("Нужен вход в аккаунт");
const QString AssistantSettingsModel::notConnectedTitle = QStringLiteral("Нет подключения");
const QString AssistantSettingsModel::reconnectLabel = QStringLiteral("Переподключить");
const QString AssistantSettingsModel::connectLabel = QStringLiteral("Подключить Codex");
const QString AssistantSettingsModel::browserSignInLabel = QStringLiteral("Войти через браузер");
const QString AssistantSettingsModel::checkLabel = QStringLiteral("Я вошёл — проверить");
const QString AssistantSettingsModel::disconnectLabel = QStringLiteral("Отключить");
const QString AssistantSettingsModel::busyNote = QStringLiteral("Идёт задача. Подключение можно изменить после её завершения.");
const QString AssistantSettingsModel::manualTitle = QStringLiteral("Ручная настройка Codex");
const QString AssistantSettingsModel::manualSubtitle = QStringLiteral("Если программа не найдена автоматически");
const QString AssistantSettingsModel::pathLabel = QStringLiteral("Путь к Codex CLI");
const QString AssistantSettingsModel::pathHint = QStringLiteral("Оставьте пустым для автоматического поиска");
const QString AssistantSettingsModel::installLabel = QStringLiteral("Официальная инструкция установки");
const QString AssistantSettingsModel::httpsNeededText = QStringLiteral("Нужен HTTPS-адрес");

AssistantSettingsModel::AssistantSettingsModel(KelvaroController &controller, Opener opener, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_opener(opener ? std::move(opener) : Opener([](QString address) { return DesktopPlatform::openUrl(std::move(address)); }))
    , m_binary(controller.agentProgram().value_or(QString()))
{
    connect(&controller, &KelvaroController::changed, this, &AssistantSettingsModel::changed);
}

bool AssistantSettingsModel::connected() const
{
    return m_controller.state().connected;
}

QString AssistantSettingsModel::statusTitle() const
{
    // The connection is tested first, so a signed-in account without a connection still reads as
    // not connected.
    if (!connected())
        return notConnectedTitle;
    return m_controller.state().authenticated ? connectedTitle : signInNeededTitle;
}

QString AssistantSettingsModel::phase() const
{
    return m_controller.state().phase;
}

QString AssistantSettingsModel::connectText() const
{
    return connected() ? reconnectLabel : connectLabel;
}

bool AssistantSettingsModel::canConnect() const
{
    // Besides a running task, a connection attempt already under way blocks this button;
    // canSignIn() and canChoose() do not look at that state.
    return !m_busy && !m_controller.state().busy && !m_controller.state().connecting;
}

bool AssistantSettingsModel::showsSignIn() const
{
    return connected() && !m_controller.state().authenticated;
}

QString AssistantSettingsModel::signInText() const
{
    if (!m_controller.canConfirmAccount())
        return browserSignInLabel;
    const std::optional<QString> email = jsonMemberAs<QString>(m_controller.state().accountInfo, "email");
    return QStringLiteral("Использовать ") + (email && !email->isEmpty() ? *email : QStringLiteral("выбранный аккаунт"));
}

bool AssistantSettingsModel::canSignIn() const
{
    return !m_busy && !m_controller.state().busy;
}

bool AssistantSettingsModel::showsBusyNote() const
{
    return m_controller.state().busy;
}

bool AssistantSettingsModel::showsModels() const
{
    const JsonArray &models = m_controller.state().models;
    // Only an explicit true hides an entry: an empty optional differs from true, so an entry
    // without the value counts as visible. An empty list, or one with hidden entries only, gives
    // false.
    return std::any_of(models.begin(), models.end(),
                       [](const Json &entry) { return jsonMemberAs<bool>(entry, "hidden") != true; });
}

bool AssistantSettingsModel::canChoose() const
{
    return !m_busy && !m_controller.state().busy;
}

std::optional<QString> AssistantSettingsModel::errorLine() const
{
    // An error from the model's own last action takes precedence over the controller's detail,
    // which shows again once run() has cleared the error.
    return m_error ? m_error : m_controller.state().detail;
}

// The action is taken by value so that it lives in this coroutine's frame. The lambdas passed in
// are coroutines themselves and read their captures from that object after suspending; a reference
// to a temporary would dangle by then.
QCoro::Task<> AssistantSettingsModel::run(std::function<QCoro::Task<>()> action)
{
    // A second action during a running one is dropped silently, without an error or a signal.
    if (m_busy)
        co_return;
    // The page can be closed while the action is suspended, which destroys this model; the guarded
    // pointer then becomes null.
    const QPointer<AssistantSettingsModel> self(this);
    m_busy = true;
    m_error.reset();
    emit changed();
    // The failure is kept in a local variable, because in the catch block it is not yet known
    // whether the model still exists. Members are written only after the check of self.
    std::optional<QString> failure;
    try {
        auto acting = action();
        co_await std::move(acting);
    } catch (const std::exception &error) {
        failure = AutomationSettingsModel::fullDescription(error);
    }
    if (!self)
        co_return;
    m_error = failure;
    // The flag is cleared before the signal, so views that read the can predicates in response
    // find the buttons enabled again.
    m_busy = false;
    emit changed();
}

QCoro::Task<> AssistantSettingsModel::open(QString address)
{
    if (QUrl(address, QUrl::StrictMode).scheme() != QLatin1String("https"))
        throw ValidationFailure(httpsNeededText);
    auto opening = m_opener(std::move(address));
    co_await std::move(opening);
}

QCoro::Task<> AssistantSettingsModel::connectAgent()
{
    return run([this]() -> QCoro::Task<> {
        KelvaroController *controller = &m_controller;
        const QString path = m_binary.trimmed();
        // Reconnecting ends the old connection first, so that a changed program path takes effect
        // in the new one.
        if (controller->state().connected)
            controller->disconnect();
        // A path that is empty after trimming is passed as no value, which matches the hint that
        // an empty field means automatic search.
        auto connecting = controller->connect(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
        co_await std::move(connecting);
    });
}

QCoro::Task<> AssistantSettingsModel::signIn()
{
    return run([this]() -> QCoro::Task<> {
        KelvaroController *controller = &m_controller;
        // Confirming a known account completes the sign-in here, without a login request or a
        // browser.
        if (controller->canConfirmAccount()) {
            auto confirming = controller->accountAction(QStringLiteral("account_confirm"), controller->accountIdentity());
            co_await std::move(confirming);
            co_return;
        }
        const QPointer<AssistantSettingsModel> self(this);
        auto signingIn = controller->login();
        co_await std::move(signingIn);
        // login() may have suspended long enough for the model to be destroyed. self is tested
        // first because open() is a member and uses m_opener; without a login address no browser
        // is opened.
        if (self && controller->state().browserLoginUrl) {
            auto opening = open(*controller->state().browserLoginUrl);
            co_await std::move(opening);
        }
    });
}

QCoro::Task<> AssistantSettingsModel::check()
{
    return run([this]() -> QCoro::Task<> {
        auto reading = m_controller.account();
        co_await std::move(reading);
    });
}

QCoro::Task<> AssistantSettingsModel::disconnectAgent()
{
    return run([this]() -> QCoro::Task<> {
        m_controller.disconnect();
        // Nothing is awaited here; the co_return is what makes the lambda a coroutine and gives
        // run() a task to await.
        co_return;
    });
}

QCoro::Task<> AssistantSettingsModel::refreshQuota()
{
    return run([this]() -> QCoro::Task<> {
        auto refreshing = m_controller.refreshQuota();
        co_await std::move(refreshing);
    });
}

QCoro::Task<> AssistantSettingsModel::chooseModel(QString model, std::optional<QString> effort)
{
    // The name and effort are copied into the lambda because chooseModel() is no coroutine itself:
    // its parameters are gone once it returns, while the action in run() may still be going.
    return run([this, model, effort]() -> QCoro::Task<> {
        auto choosing = m_controller.setModelPreferences(model, effort);
        co_await std::move(choosing);
    });
}

QCoro::Task<> AssistantSettingsModel::openInstallation()
{
    return run([this]() -> QCoro::Task<> {
        // Goes through open() like the login address, so the https check applies to this constant
        // as well.
        auto opening = open(QString::fromLatin1(agentInstallationUrl));
        co_await std::move(opening);
    });
}

} // namespace brevanta
