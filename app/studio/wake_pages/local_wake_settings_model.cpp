/*
 * Reads and stores this computer's wake permissions in coroutines during which the account may
 * change or the model may be deleted at any co_await. load() and the switch actions note the scope
 * at their start and check it with holds() before they apply a result to the model. The setters go
 * through run(), which handles the busy flag and the error text, while the saving coroutines do
 * the work and let failures escape to it. follow() starts load() again when the link moves to
 * another scope. Whatever changes reaches the card through changed().
 */
#include "app/studio/wake_pages/local_wake_settings_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/network/link_resources.h"
#include "app/network/network_link.h"
#include "app/resources/device_resources.h"
#include "app/trust/device_vault.h"
#include "app/wake/wake_user_message.h"

namespace brevanta {

namespace {

// The link is held weakly because the maker may be called after the link is gone. It then throws,
// and as the actions call it inside their try blocks, or in a step awaited there, this becomes an
// error text.
LocalWakeSettingsModel::ResourceLinkMaker linkResources(NetworkLink &link)
{
    return [link = QPointer<NetworkLink>(&link)]() -> std::shared_ptr<ResourceLink> {
        if (!link)
            throw ValidationFailure(DeviceResources::scopeChanged);
        return std::make_shared<LinkResources>(*link);
    };
}

} // namespace

const QString LocalWakeSettingsModel::wakeLabel = QStringLiteral("Разрешить пробуждение этого компьютера");
const QString LocalWakeSettingsModel::wakeSubtitle
    = QStringLiteral("Настроить этот ПК для удалённого запуска. Первое испытание питания требует вашего присутствия.");
const QString LocalWakeSettingsModel::mediatorLabel = QStringLiteral("Помогать пробуждать мои устройства");
const QString LocalWakeSettingsModel::mediatorSubtitle
    = QStringLiteral("Пока этот компьютер включён, он сможет передать сигнал разрешённым устройствам моей сети.");
const QString LocalWakeSettingsModel::networkPowerLabel = QStringLiteral("Управление питанием из моей сети");
const QString LocalWakeSettingsModel::networkPowerSubtitle
    = QStringLiteral("Разрешает пробуждение и штатное выключение. Подписанные права передаются автоматически, без QR "
                     "для каждой пары. Занятый компьютер не выключается.");
const QString LocalWakeSettingsModel::diagnosticsLabel = QStringLiteral("Разрешить проверку удалённого запуска");
const QString LocalWakeSettingsModel::diagnosticsSubtitle
    = QStringLiteral("Мои связанные устройства смогут проверить возможности этого ПК. Само разрешение не усыпляет и не "
                     "выключает компьютер.");
const QString LocalWakeSettingsModel::closeTestLabel = QStringLiteral("Компьютер включён — завершить незавершённую проверку");
const QString LocalWakeSettingsModel::amtLabel = QStringLiteral("Уже настроено аппаратное управление (AMT)");
const QString LocalWakeSettingsModel::checkLabel = QStringLiteral("Проверить этот компьютер");
const QString LocalWakeSettingsModel::thisComputer = QStringLiteral("Этот компьютер");

LocalWakeSettingsModel::LocalWakeSettingsModel(NetworkLink &link, QObject *parent)
    : LocalWakeSettingsModel(link, linkResources(link), parent)
{
}

// Only subscribes to the link. Nothing is read until load() is called, and m_busy starts true, so
// run() refuses switch actions until a first load has finished.
LocalWakeSettingsModel::LocalWakeSettingsModel(NetworkLink &link, ResourceLinkMaker resources, QObject *parent)
    : QObject(parent)
    , m_link(&link)
    , m_resources(std::move(resources))
{
    connect(&link, &NetworkLink::changed, this, &LocalWakeSettingsModel::follow);
}

LocalWakeSettingsModel::~LocalWakeSettingsModel() = default;

bool LocalWakeSettingsModel::shown() const
{
    return m_link && !m_link->controlOnly();
}

bool LocalWakeSettingsModel::offersAmt() const
{
    if (!shown())
        return false;
    // deviceVault() can throw, and this is called from a redraw, so the failure must end here as a
    // plain no.
    try {
        return m_link->deviceVault().native();
    } catch (const Failure &) {
        // A vault of another relay base is no vault this card can use.
        return false;
    }
}

bool LocalWakeSettingsModel::offersClosingTest() const
{
    if (!shown())
        return false;
    const WakeTargetController &controller = m_link->wakeTarget();
    // Both conditions are needed: an id together with an active transition means that a test is
    // still running, and it must not be offered for closing.
    return controller.powerTestId().has_value() && !controller.powerTransitionActive();
}

// Missing ids become empty parts: "net1|dev1" with both, "net1|" without a device, "|" with
// neither. A link that is gone gives an empty string, which differs from all of these.
QString LocalWakeSettingsModel::scope() const
{
    if (!m_link)
        return QString();
    return m_link->networkId().value_or(QString()) + QLatin1Char('|') + m_link->deviceId().value_or(QString());
}

// Static and given a weak pointer so that a resumed coroutine can ask it after the model has been
// deleted. The pointer is tested first, before any member is read.
bool LocalWakeSettingsModel::holds(const QPointer<LocalWakeSettingsModel> &self, const QString &scope)
{
    return self && self->m_link && self->scope() == scope;
}

// Overlapping loads are settled by scope. If the link moves from A to B while A is being read,
// follow() starts a load for B; A's result then fails holds() and is dropped without touching
// m_busy, which B's load clears when it ends.
QCoro::Task<> LocalWakeSettingsModel::load()
{
    const QString taken = scope();
    if (m_loadedScope && *m_loadedScope != taken) {
        m_wake = false;
        m_mediator = false;
        m_diagnostics = false;
        m_status.reset();
        m_error.reset();
    }
    m_busy = true;
    // Set before the first wait, so that further link changes within the same scope make follow()
    // redraw only and not start another load.
    m_wantedScope = taken;
    emit changed();
    const QPointer<LocalWakeSettingsModel> self(this);
    std::optional<Json> read;
    try {
        const LocalResourceStore store = DeviceResources(m_resources()).local();
        QCoro::Task<Json> reading = store.settings();
        read = co_await std::move(reading);
    } catch (const std::exception &) {
        // A failed read leaves the switches as they are and still falls through to the end, so the
        // card becomes usable again with the error shown.
        if (holds(self, taken))
            m_error = QStringLiteral("Не удалось прочитать разрешение");
    }
    if (!holds(self, taken))
        co_return;
    if (read) {
        m_wake = jsonMemberTrue(*read, "wake_enabled");
        m_mediator = jsonMemberTrue(*read, "wake_mediator");
        m_networkPower = jsonMemberTrue(*read, "power_network_enabled");
        m_diagnostics = jsonMemberTrue(*read, "wake_diagnostics");
    }
    m_loadedScope = taken;
    m_busy = false;
    emit changed();
}

// Before the first load m_wantedScope is empty, so a card that was never shown reads nothing.
// Changes within one scope are still passed on, because shown(), offersAmt() and
// offersClosingTest() depend on the link and not on stored members.
void LocalWakeSettingsModel::follow()
{
    const QString now = scope();
    if (m_wantedScope && *m_wantedScope != now)
        load();
    else
        emit changed();
}

// The parameters are taken by value because they must live in the coroutine's frame across the
// wait.
QCoro::Task<> LocalWakeSettingsModel::run(Step step, QString fallback, Shown shown)
{
    if (m_busy)
        co_return;
    // Raised before the step starts, so a second action begun during the wait returns at the check
    // above.
    m_busy = true;
    const QString taken = scope();
    emit changed();
    const QPointer<LocalWakeSettingsModel> self(this);
    try {
        QCoro::Task<> stepping = step(taken);
        co_await std::move(stepping);
    } catch (const std::exception &failure) {
        if (holds(self, taken))
            m_error = shown == Shown::Message ? messageFailureText(failure).value_or(fallback) : fallback;
    }
    // m_busy stays set on purpose when the scope has moved: the load that follow() starts for the
    // new scope now owns the flag and clears it.
    if (!holds(self, taken))
        co_return;
    m_busy = false;
    emit changed();
}

QCoro::Task<> LocalWakeSettingsModel::setWake(bool enabled)
{
    QCoro::Task<> running = run([this, enabled](QString taken) { return savingWake(taken, enabled); },
                                QStringLiteral("Не удалось сохранить настройку"), Shown::Message);
    co_await std::move(running);
}

// Works in a fixed order: store the permission, publish it to the wake host, then set up the
// operating system. The switch members change only after all three, so an exception on the way
// leaves them as they were and run() shows the error.
QCoro::Task<> LocalWakeSettingsModel::savingWake(QString taken, bool enabled)
{
    const QPointer<LocalWakeSettingsModel> self(this);
    // Kept in a variable because the same link serves the store and the system settings further
    // down.
    const std::shared_ptr<ResourceLink> resourceLink = m_resources();
    const DeviceResources resources(resourceLink);
    const LocalResourceStore store = resources.local();
    QCoro::Task<Json> reading = store.settings();
    Json settings = co_await std::move(reading);
    if (!holds(self, taken))
        co_return;
    // Changes the document just read and saves it whole, so the other settings keep their values.
    // Enabling also turns diagnostics on, but disabling leaves it: from both off, on gives on and
    // on, and off again gives wake off and diagnostics on.
    settings["wake_enabled"] = enabled;
    if (enabled)
        settings["wake_diagnostics"] = true;
    QCoro::Task<> saving = store.save(std::move(settings));
    co_await std::move(saving);
    // The owner's choice is published only for the scope it was saved in.
    if (!holds(self, taken))
        co_return;
    QCoro::Task<> publishing = resources.wakeHost().setOwnerPermission(enabled);
    co_await std::move(publishing);
    QCoro::Task<Json> configuring = resourceLink->configureWakeSettings(enabled);
    const Json system = co_await std::move(configuring);
    if (!holds(self, taken))
        co_return;
    // The permission is already stored at this point, so a system that did not confirm is reported
    // as a status and not as an error.
    if (jsonMemberTrue(system, "configured"))
        m_status = enabled ? QStringLiteral("Настройка ОС сохранена. Настоящее пробуждение проверьте с телефона.")
                           : QStringLiteral("Сетевое пробуждение отключено в доступных настройках ОС.");
    else
        m_status = QStringLiteral("ОС не подтвердила все изменения. Разрешение приложения сохранено; системная "
                                  "настройка требует проверки.");
    m_wake = enabled;
    if (enabled)
        m_diagnostics = true;
    m_error.reset();
}

QCoro::Task<> LocalWakeSettingsModel::setMediator(bool enabled)
{
    QCoro::Task<> running = run(
        [this, enabled](QString taken) { return savingSwitch(taken, "wake_mediator", enabled, &LocalWakeSettingsModel::m_mediator); },
        QStringLiteral("Не удалось сохранить разрешение посредника"), Shown::Fallback);
    co_await std::move(running);
}

// Shared by the mediator and diagnostics switches, which need no publishing and no system setup.
// The member pointer names the flag to update after the save. `key` must outlive the waits, which
// the string literals passed here do.
QCoro::Task<> LocalWakeSettingsModel::savingSwitch(QString taken, const char *key, bool enabled,
                                                   bool LocalWakeSettingsModel::*shown)
{
    const QPointer<LocalWakeSettingsModel> self(this);
    const LocalResourceStore store = DeviceResources(m_resources()).local();
    QCoro::Task<Json> reading = store.settings();
    Json settings = co_await std::move(reading);
    if (!holds(self, taken))
        co_return;
    settings[key] = enabled;
    QCoro::Task<> saving = store.save(std::move(settings));
    co_await std::move(saving);
    if (!holds(self, taken))
        co_return;
    this->*shown = enabled;
    m_error.reset();
}

QCoro::Task<> LocalWakeSettingsModel::setNetworkPower(bool enabled)
{
    QCoro::Task<> running = run([this, enabled](QString taken) { return savingNetworkPower(taken, enabled); },
                                QStringLiteral("Разрешение сети не сохранено"), Shown::Message);
    co_await std::move(running);
}

// Unlike the other switches, this one does not edit the settings document here;
// configureNetworkPower() does the whole change and its reply only selects the status text.
QCoro::Task<> LocalWakeSettingsModel::savingNetworkPower(QString taken, bool enabled)
{
    const QPointer<LocalWakeSettingsModel> self(this);
    const DeviceResources resources(m_resources());
    QCoro::Task<Json> configuring = resources.configureNetworkPower(enabled);
    const Json system = co_await std::move(configuring);
    if (!holds(self, taken))
        co_return;
    // Mirrors the new state without reading it again. Enabling turns all four switches on;
    // disabling turns off three and leaves diagnostics as it was.
    m_networkPower = enabled;
    m_wake = enabled;
    m_mediator = enabled;
    if (enabled)
        m_diagnostics = true;
    m_error.reset();
    m_status = jsonMemberTrue(system, "configured")
                   ? QStringLiteral("Разрешение сети и настройка ОС сохранены. Пробуждение ещё не проверено.")
                   : QStringLiteral("Разрешение сети сохранено. Возможность пробуждения зависит от оборудования и "
                                    "доступного пути.");
}

QCoro::Task<> LocalWakeSettingsModel::setDiagnostics(bool enabled)
{
    QCoro::Task<> running = run(
        [this, enabled](QString taken) {
            return savingSwitch(taken, "wake_diagnostics", enabled, &LocalWakeSettingsModel::m_diagnostics);
        },
        QStringLiteral("Разрешение не сохранено"), Shown::Fallback);
    co_await std::move(running);
}

// Goes around run(), so it neither waits for m_busy nor sets it, and guards only against the
// model's deletion.
QCoro::Task<> LocalWakeSettingsModel::closeStuckTest()
{
    if (!m_link)
        co_return;
    const QPointer<LocalWakeSettingsModel> self(this);
    try {
        RemoteWakeHost &host = remoteWakeHost(*m_link, DeviceResources(m_resources()).powerHostTools());
        QCoro::Task<> reconciling = host.reconcileLocal();
        co_await std::move(reconciling);
    } catch (const std::exception &failure) {
        if (self)
            m_error = localFailureText(failure).value_or(QStringLiteral("Не удалось завершить проверку"));
    }
    // Emitted after success too, so that the card asks offersClosingTest() again and can hide the
    // button.
    if (self)
        emit changed();
}

} // namespace brevanta
