#include "app/studio/first_start/desktop_activation_model.h"

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/host/desktop_platform.h"
#include "app/host/kelvaro_controller.h"

#include <QPointer>
#include <QUrl>

namespace brevanta {

const QString DesktopActivationModel::title = QStringLiteral("Подключение помощника");
const QString DesktopActivationModel::readyHeading = QStringLiteral("Помощник подключён");
const QString DesktopActivationModel::pendingHeading = QStringLiteral("Осталось подключить ваш AI");
const QString DesktopActivationModel::introduction =
    QStringLiteral("ORVENDAL соединяет устройства, а ваш AI выполняет поручения. Его подписка или использование "
                   "оплачиваются отдельно. Пароль вводится на странице провайдера в браузере.");
const QString DesktopActivationModel::runningStatus = QStringLiteral("Встроенный компонент запущен");
const QString DesktopActivationModel::stoppedStatus = QStringLiteral("Встроенный компонент пока не подключён");
const QString DesktopActivationModel::failureNotice =
    QStringLiteral("Подключение не удалось. Можно повторить попытку. Если компонент отсутствует, нужна полная сборка "
                   "приложения; установка VS Code не требуется.");
const QString DesktopActivationModel::connectLabel = QStringLiteral("Подключить помощника");
const QString DesktopActivationModel::browserSignInLabel = QStringLiteral("Войти в AI через браузер");
const QString DesktopActivationModel::checkLabel = QStringLiteral("Я вошёл — проверить подключение");
const QString DesktopActivationModel::readyText =
    QStringLiteral("AI подключён. Можно открыть разговор; устройства и разрешения доступны в настройках сети.");
const QString DesktopActivationModel::finishLabel = QStringLiteral("Открыть разговор");
const QString DesktopActivationModel::failureText =
    QStringLiteral("Не удалось закончить настройку. Повторите действие; профиль сохранён.");
const QString DesktopActivationModel::helpTitle = QStringLiteral("Если настройка не завершается");
const QString DesktopActivationModel::helpNote =
    QStringLiteral("Чаты и настройки сохраняются. Можно закрыть приложение и вернуться к этому шагу позже.");

DesktopActivationModel::DesktopActivationModel(KelvaroController &controller, Action finish, OpenAddress open,
                                               QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_finish(std::move(finish))
    , m_open(open ? std::move(open) : OpenAddress(&DesktopPlatform::openUrl))
{
    connect(&m_controller, &KelvaroController::changed, this, &DesktopActivationModel::changed);
}

QString DesktopActivationModel::heading() const
{
    return actions() == Actions::Finish ? readyHeading : pendingHeading;
}

bool DesktopActivationModel::running() const
{
    return m_controller.state().connected;
}

QString DesktopActivationModel::status() const
{
    return running() ? runningStatus : stoppedStatus;
}

bool DesktopActivationModel::showsFailureNotice() const
{
    return m_controller.state().detail.has_value();
}

DesktopActivationModel::Actions DesktopActivationModel::actions() const
{
    if (!running())
        return Actions::Connect;
    return m_controller.state().authenticated ? Actions::Finish : Actions::SignIn;
}

QString DesktopActivationModel::signInLabel() const
{
    if (!m_controller.canConfirmAccount())
        return browserSignInLabel;
    const Json &info = m_controller.state().accountInfo;
    const Json *email = jsonMember(info, "email");
    if (email && email->is_string() && !email->get<std::string>().empty())
        return QStringLiteral("Использовать ") + QString::fromStdString(email->get<std::string>());
    return QStringLiteral("Использовать выбранный аккаунт");
}

bool DesktopActivationModel::connectEnabled() const
{
    return !m_busy && !m_controller.state().connecting;
}

QString DesktopActivationModel::help() const
{
    return m_controller.state().detail.value_or(m_controller.state().phase);
}

QCoro::Task<> DesktopActivationModel::connectAgent()
{
    KelvaroController *controller = &m_controller;
    return run([controller] { return controller->connect(); });
}

QCoro::Task<> DesktopActivationModel::signIn()
{
    return run([this] { return confirmOrLogIn(); });
}

QCoro::Task<> DesktopActivationModel::check()
{
    KelvaroController *controller = &m_controller;
    return run([controller] { return controller->account(); });
}

QCoro::Task<> DesktopActivationModel::finish()
{
    return run(m_finish);
}

QCoro::Task<> DesktopActivationModel::run(Action action)
{
    if (m_busy)
        co_return;
    const QPointer<DesktopActivationModel> alive(this);
    m_error.clear();
    setBusy(true);
    bool failed = false;
    try {
        QCoro::Task<> running = action();
        co_await std::move(running);
    } catch (const std::exception &) {
        // The controller's detail or phase in the help section says more than the failure's text.
        failed = true;
    }
    if (!alive)
        co_return;
    if (failed)
        m_error = failureText;
    setBusy(false);
}

QCoro::Task<> DesktopActivationModel::confirmOrLogIn()
{
    if (m_controller.canConfirmAccount()) {
        // The identity the user sees now: the controller accepts the account only if it is unchanged.
        QCoro::Task<> confirming = m_controller.accountAction(QStringLiteral("account_confirm"), m_controller.accountIdentity());
        co_await std::move(confirming);
        co_return;
    }
    const QPointer<DesktopActivationModel> alive(this);
    QCoro::Task<> login = m_controller.login();
    co_await std::move(login);
    if (!alive)
        co_return;
    const std::optional<QString> address = m_controller.state().browserLoginUrl;
    if (!address)
        co_return;
    // The provider's page only: a plain http address, even on loopback, is not opened.
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https"))
        throw ValidationFailure(QStringLiteral("Неподдерживаемый адрес"));
    QCoro::Task<> opening = m_open(*address);
    co_await std::move(opening);
}

void DesktopActivationModel::setBusy(bool busy)
{
    m_busy = busy;
    emit changed();
}

} // namespace brevanta
