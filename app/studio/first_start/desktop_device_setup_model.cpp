/*
 * Decides which setup step is shown, what its title and status say, and whether the setup may
 * finish. It combines a step number, moved by the buttons, with a readiness that is read from the
 * link on each request and not stored. Changes are announced by one signal without arguments,
 * after which listeners read the state again. Opening the account page and completing the setup
 * are handed in as coroutines, so the logic here knows no widgets. Call start() once, after the
 * listeners are connected, since each call would add another connection to the link.
 */
#include "app/studio/first_start/desktop_device_setup_model.h"

#include "app/common/failures.h"
#include "app/network/network_link.h"

#include <QPointer>

namespace brevanta {

const QString DesktopDeviceSetupModel::accountTitle = QStringLiteral("1 из 3 · Аккаунт и устройство");
const QString DesktopDeviceSetupModel::permissionsTitle = QStringLiteral("2 из 3 · Разрешения компьютера");
const QString DesktopDeviceSetupModel::aiTitle = QStringLiteral("3 из 3 · Ваш AI");
const QString DesktopDeviceSetupModel::accountHeading = QStringLiteral("Ваша сеть ORVENDAL");
const QString DesktopDeviceSetupModel::accountText =
    QStringLiteral("Войдите или зарегистрируйтесь. Сеть создаётся для вашего аккаунта. Если она уже есть — этот "
                   "компьютер присоединится к ней после защищённого подтверждения.");
const QString DesktopDeviceSetupModel::signedOutStatus = QStringLiteral("Вход ещё не выполнен");
const QString DesktopDeviceSetupModel::awaitingTrustStatus = QStringLiteral("Устройство ожидает подтверждения");
const QString DesktopDeviceSetupModel::reconnectingStatus = QStringLiteral("Восстанавливаем связь");
const QString DesktopDeviceSetupModel::readyStatus = QStringLiteral("Устройство подключено к вашей сети");
const QString DesktopDeviceSetupModel::signInLabel = QStringLiteral("Войти или создать аккаунт");
const QString DesktopDeviceSetupModel::continueToPermissionsLabel = QStringLiteral("Продолжить к разрешениям");
const QString DesktopDeviceSetupModel::accountPageLabel = QStringLiteral("Аккаунт и подключение устройства");
const QString DesktopDeviceSetupModel::permissionsText =
    QStringLiteral("Вы решаете, что доступно другим устройствам. AI-доступ не заменяет разрешение на папки, микрофон "
                   "или мессенджеры.");
const QString DesktopDeviceSetupModel::continueToAiLabel = QStringLiteral("Продолжить к AI");
const QString DesktopDeviceSetupModel::backToAccountLabel = QStringLiteral("Назад к аккаунту");
const QString DesktopDeviceSetupModel::restoreFailedText =
    QStringLiteral("Не удалось восстановить связь. Войдите в аккаунт или повторите подключение.");
const QString DesktopDeviceSetupModel::notReadyText = QStringLiteral("Подключение устройства требует проверки");

// Readiness outranks the step: viewFor(2, true) is Ai, but viewFor(2, false) is Account. The step
// is not reset meanwhile, so the user is back on Ai as soon as the device is ready again.
DesktopDeviceSetupModel::View DesktopDeviceSetupModel::viewFor(int step, bool ready)
{
    if (!ready || step == 0)
        return View::Account;
    return step == 1 ? View::Permissions : View::Ai;
}

QString DesktopDeviceSetupModel::titleFor(int step, bool ready)
{
    if (step == 0)
        return accountTitle;
    return step == 2 && ready ? aiTitle : permissionsTitle;
}

// The first missing condition decides. Signed in but not trusted gives the awaiting text whatever
// connected says, and only three true values give readyStatus, which is the same condition as
// ready().
QString DesktopDeviceSetupModel::statusFor(bool signedIn, bool trusted, bool connected)
{
    if (!signedIn)
        return signedOutStatus;
    if (!trusted)
        return awaitingTrustStatus;
    return connected ? readyStatus : reconnectingStatus;
}

DesktopDeviceSetupModel::DesktopDeviceSetupModel(NetworkLink &link, Action completion, Action openAccountPage,
                                                 QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_completion(std::move(completion))
    , m_openAccountPage(std::move(openAccountPage))
{
}

void DesktopDeviceSetupModel::start()
{
    // The connection ends with this model, so nothing arrives once the setup is gone.
    connect(&m_link, &NetworkLink::changed, this, &DesktopDeviceSetupModel::changed);
    // The lambda has no captures on purpose: arguments are copied into the coroutine, while the
    // lambda object is gone at the end of this statement and restore() may still be waiting.
    // Captured values would dangle by then.
    [](QPointer<DesktopDeviceSetupModel> self, NetworkLink *link) -> QCoro::Task<> {
        try {
            QCoro::Task<> restoring = link->restore();
            co_await std::move(restoring);
        } catch (const std::exception &) {
            // The guarded pointer is null if the model was destroyed during the wait. Success
            // needs no code here, because the link's own signal updates the screen.
            if (self) {
                self->m_error = restoreFailedText;
                emit self->changed();
            }
        }
    }(this, &m_link);
}

bool DesktopDeviceSetupModel::ready() const
{
    return m_link.signedIn() && m_link.trusted() && m_link.connected();
}

QString DesktopDeviceSetupModel::status() const
{
    return statusFor(m_link.signedIn(), m_link.trusted(), m_link.connected());
}

void DesktopDeviceSetupModel::continueToPermissions()
{
    if (ready())
        setStep(1);
}

void DesktopDeviceSetupModel::continueToAi()
{
    // No readiness check is needed for the display: if the link is down, viewFor() keeps showing
    // Account even with step 2 set.
    setStep(2);
}

void DesktopDeviceSetupModel::backToPermissions()
{
    setStep(1);
}

void DesktopDeviceSetupModel::backToAccount()
{
    setStep(0);
}

QCoro::Task<> DesktopDeviceSetupModel::openAccountPage()
{
    if (m_busy)
        co_return;
    // The model can be destroyed while the page is open, so members are touched after the wait
    // only if this pointer still holds.
    const QPointer<DesktopDeviceSetupModel> alive(this);
    // Cleared without a signal of its own; the setBusy() that follows emits changed for both.
    m_error.clear();
    setBusy(true);
    try {
        QCoro::Task<> opening = m_openAccountPage();
        co_await std::move(opening);
    } catch (...) {
        // Released on failure as well, or the account buttons would stay disabled and later calls
        // would return at once.
        if (alive)
            setBusy(false);
        throw;
    }
    if (alive)
        setBusy(false);
}

QCoro::Task<> DesktopDeviceSetupModel::finish()
{
    // Readiness is tested when the action runs, and a refusal reaches whoever awaits the task.
    // After the wait below no member is used, so no guarded pointer is needed.
    if (!ready())
        throw Failure(notReadyText);
    QCoro::Task<> completing = m_completion();
    co_await std::move(completing);
}

void DesktopDeviceSetupModel::setStep(int step)
{
    // Setting the current step again emits nothing, which spares the listeners a redraw.
    if (m_step == step)
        return;
    m_step = step;
    emit changed();
}

void DesktopDeviceSetupModel::setBusy(bool busy)
{
    m_busy = busy;
    emit changed();
}

} // namespace brevanta
