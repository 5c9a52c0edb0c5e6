/*
 * Turns the link's device records and network profile into the texts, cards and offers of the
 * devices panel, and turns the person's choices into calls on the link. The reading side keeps no
 * copy of its own: each call asks the link again, so a view is a snapshot that has to be rebuilt
 * after a change. The changing side wraps its work in a lambda and hands it to the runner given at
 * construction, which decides when it runs. Those lambdas hold a guarded link and copied values,
 * so they do not depend on the panel model still being there.
 */
#include "app/network/network_devices_panel_model.h"

#include "app/common/json_members.h"
#include "app/common/russian_plural.h"
#include "app/network/network_link.h"
#include "app/relay/relay_path.h"

#include <QPointer>

namespace brevanta {

namespace {

const QString badDevice = QStringLiteral("Недопустимый идентификатор устройства");

QString text(const Json &record, std::string_view key)
{
    return jsonMemberText(record, key);
}

QString nameOf(const Json &record, const QString &fallback)
{
    const QString name = text(record, "name");
    return name.isEmpty() ? fallback : name;
}

// The texts of one confirmation. The action is the key that lifecycleQuestion() looks up and is
// the same word that lifecycle() passes to the link.
struct LifecycleTexts
{
    const char *action;
    QString title;
    QString paragraph;
};

// Built once, on the first call. An action that blockButton() can return needs an entry here, or
// its question comes out blank.
const std::vector<LifecycleTexts> &lifecycleTexts()
{
    static const std::vector<LifecycleTexts> texts{
        {"disconnect", QStringLiteral("Отключить вход?"),
         QStringLiteral("Соединение и текущий вход завершатся. Ключ и доверие сохранятся; для возврата нужно войти на этом "
                        "устройстве.")},
        {"block", QStringLiteral("Заблокировать устройство?"),
         QStringLiteral("Вход и соединение будут запрещены до разблокировки. Для запрета прямых команд на других "
                        "устройствах нужно также отозвать их локальные разрешения.")},
        {"unblock", QStringLiteral("Разблокировать устройство?"),
         QStringLiteral("Снова станет доступен вход. Отозванные локальные разрешения восстанавливаются отдельно.")},
        {"restore", QStringLiteral("Восстановить устройство?"),
         QStringLiteral("Устройство вернётся с прежним номером. На нём нужно войти снова. На устройстве владельца "
                        "восстановится прежнее подписанное разрешение; новые права не добавятся.")},
        {"forget", QStringLiteral("Забыть устройство?"),
         QStringLiteral("Устройство уйдёт в забытые, текущий вход и разрешение команд будут отозваны. Его можно вернуть "
                        "кнопкой «Восстановить». Это не бан. История сохранится.")},
    };
    return texts;
}

// Compares with the stored value of each pair, not with its label, and the match is exact.
bool oneOf(const QString &value, const std::vector<std::pair<QString, QString>> &choices)
{
    for (const auto &[choice, label] : choices) {
        if (choice == value)
            return true;
    }
    return false;
}

// This and the next three coroutines are free functions that take their arguments by value, so
// they may start late and outlive the model. If the link is gone when they start, they finish
// quietly without a failure.
QCoro::Task<> approveOn(QPointer<NetworkLink> link, QString deviceId)
{
    if (link)
        co_await link->approve(deviceId);
}

QCoro::Task<> lifecycleOn(QPointer<NetworkLink> link, QString deviceId, QString action)
{
    if (link)
        co_await link->deviceLifecycle(deviceId, action);
}

QCoro::Task<> saveSettingsOn(QPointer<NetworkLink> link, QString deviceId, NetworkDevicesPanelModel::LocalSettings settings)
{
    if (!link)
        co_return;
    // The id is checked before it becomes part of the path.
    const QString path = QStringLiteral("/api/devices/%1/settings").arg(relayIdSegment(deviceId, badDevice));
    // The platform is fixed, since these settings are saved for the computer this program runs on;
    // only the other three members come from the person.
    JsonObject body;
    body.emplace("name", Json(settings.name));
    body.emplace("usage", Json(settings.usage));
    body.emplace("form", Json(settings.form));
    body.emplace("platform", Json("linux"));
    QCoro::Task<JsonObject> saving = link->call(path, body);
    co_await std::move(saving);
    // The link may have gone during the call, so it is tested again. The refresh then fetches the
    // state that the panel is drawn from.
    if (link)
        co_await link->refresh();
}

// Expects a name that rename() has already trimmed and found not empty.
QCoro::Task<> renameOn(QPointer<NetworkLink> link, QString name)
{
    if (!link)
        co_return;
    QCoro::Task<JsonObject> saving = link->call(QStringLiteral("/api/network/profile"), JsonObject{{"name", Json(name)}});
    co_await std::move(saving);
    if (link)
        co_await link->refresh();
}

} // namespace

// Each pair is the value kept in a device record and the label shown for it. localSettings()
// accepts only these values, so a new form has to be added here to survive editing.
const std::vector<std::pair<QString, QString>> &NetworkDevicesPanelModel::formChoices()
{
    static const std::vector<std::pair<QString, QString>> choices{
        {QStringLiteral("phone"), QStringLiteral("Телефон")},
        {QStringLiteral("tablet"), QStringLiteral("Планшет")},
        {QStringLiteral("desktop"), QStringLiteral("Компьютер")},
        {QStringLiteral("laptop"), QStringLiteral("Ноутбук")},
    };
    return choices;
}

const std::vector<std::pair<QString, QString>> &NetworkDevicesPanelModel::usageChoices()
{
    static const std::vector<std::pair<QString, QString>> choices{
        {QStringLiteral("personal"), QStringLiteral("Только я")},
        {QStringLiteral("shared"), QStringLiteral("Несколько человек")},
    };
    return choices;
}

NetworkDevicesPanelModel::NetworkDevicesPanelModel(NetworkLink &link, bool busy, Runner run)
    : m_link(link)
    , m_busy(busy)
    , m_run(std::move(run))
{
}

// This is the trust of the link itself. The "trusted" member of a record is another matter, read
// by trustLine() and offersApproval().
bool NetworkDevicesPanelModel::manages() const
{
    return m_link.trusted();
}

JsonObject NetworkDevicesPanelModel::profile() const
{
    return m_link.networkProfile();
}

// A user name that is present but empty counts as missing, so the fallback is shown rather than a
// blank.
QString NetworkDevicesPanelModel::userNameOr(const QString &fallback) const
{
    const std::optional<QString> &user = m_link.username();
    return user && !user->isEmpty() ? *user : fallback;
}

QString NetworkDevicesPanelModel::networkTitle() const
{
    const QString name = text(Json(profile()), "name");
    return name.isEmpty() ? defaultNetworkName : name;
}

// The owner comes from the profile, then from the signed-in user, then from the fixed words for
// "not given". Only known devices are counted, so the number may be lower than the count of
// records the link holds. The three noun forms are those Russian takes after 1, 2 and 5.
QString NetworkDevicesPanelModel::networkSubtitle() const
{
    QString owner = text(Json(profile()), "owner_name");
    if (owner.isEmpty())
        owner = userNameOr(QStringLiteral("не указан"));
    return QStringLiteral("Аккаунт: ") + owner + QLatin1Char('\n') + countedNoun(qint64(knownDevices().size()), QStringLiteral("устройство"), QStringLiteral("устройства"),
                                  QStringLiteral("устройств"));
}

std::vector<Json> NetworkDevicesPanelModel::knownDevices() const
{
    return devicesWhere(isKnownDevice);
}

std::vector<Json> NetworkDevicesPanelModel::blockedDevices() const
{
    return devicesWhere(isBlockedDevice);
}

std::vector<Json> NetworkDevicesPanelModel::archivedDevices() const
{
    return devicesWhere(isArchivedDevice);
}

// Copies the matching records in the link's order, so the result stays valid when the link's list
// changes later.
std::vector<Json> NetworkDevicesPanelModel::devicesWhere(bool (*belongs)(const Json &)) const
{
    std::vector<Json> found;
    for (const Json &record : m_link.devices()) {
        if (belongs(record))
            found.push_back(record);
    }
    return found;
}

// While the link has no device id of its own, no record counts as this device.
bool NetworkDevicesPanelModel::isThisDevice(const Json &record) const
{
    const std::optional<QString> &own = m_link.deviceId();
    return own && jsonMemberAs<QString>(record, "id") == *own;
}

// Made from the record and the link's clock at the moment of the call, so the presence text ages
// until the card is built again.
NetworkDevicesPanelModel::Card NetworkDevicesPanelModel::card(const Json &record) const
{
    Card made;
    made.name = text(record, "name") + (isThisDevice(record) ? thisDeviceSuffix : QString());
    made.presence = devicePresence(record, m_link.clock().wallMs());
    // Only "shared" reads as shared use; an absent or unfamiliar value is shown as personal, as in
    // usageLine() and localSettings().
    made.platformLine = devicePlatform(record) + QStringLiteral(" · ")
                        + (text(record, "usage") == QLatin1String("shared") ? QStringLiteral("Совместное")
                                                                              : QStringLiteral("Личное"));
    made.codeLine = QStringLiteral("№ ") + deviceCode(record);
    made.icon = deviceIcon(record);
    const QString state = text(record, "access_state");
    // Being online is not enough: a record with "online" true and the state "blocked" gives an
    // inactive card, and so does a revoked one.
    made.active = jsonMemberTrue(record, "online") && !jsonMemberTrue(record, "revoked") && state != QLatin1String("blocked")
                  && state != QLatin1String("forgotten") && state != QLatin1String("signed_out");
    return made;
}

// Pairs each record with its card, so that a later choice can pass the very record that was shown
// back to the model.
NetworkDevicesPanelModel::View NetworkDevicesPanelModel::view() const
{
    const auto listed = [this](const std::vector<Json> &records) {
        std::vector<Listed> devices;
        for (const Json &record : records)
            devices.push_back({record, card(record)});
        return devices;
    };
    return View{networkTitle(), networkSubtitle(), manages(), listed(knownDevices()), listed(blockedDevices()), listed(archivedDevices())};
}

// The record's own owner wins. Unlike networkSubtitle(), the profile's owner is not consulted
// before falling back to the signed-in user.
QString NetworkDevicesPanelModel::accountLine(const Json &record) const
{
    const QString owner = text(record, "owner_name");
    return QStringLiteral("Аккаунт сети: ") + (owner.isEmpty() ? userNameOr(QStringLiteral("не указан")) : owner);
}

// Falls back twice: from the record's network name to the profile's, and from there to the default
// name.
QString NetworkDevicesPanelModel::networkLine(const Json &record) const
{
    const QString network = text(record, "network_name");
    return QStringLiteral("Сеть: ") + (network.isEmpty() ? networkTitle() : network);
}

QString NetworkDevicesPanelModel::usageLine(const Json &record)
{
    return QStringLiteral("Использование: ")
           + (text(record, "usage") == QLatin1String("shared") ? QStringLiteral("совместное") : QStringLiteral("личное"));
}

QString NetworkDevicesPanelModel::trustLine(const Json &record)
{
    return jsonMemberTrue(record, "trusted") ? QStringLiteral("Подключение к аккаунту подтверждено.")
                                     : QStringLiteral("Подключение к аккаунту ещё не подтверждено.");
}

QString NetworkDevicesPanelModel::otherAccessTitle(const Json &record) const
{
    return QStringLiteral("Права на «") + text(record, "name") + QStringLiteral("»");
}

// The device the program runs on is never managed from its own card, even on a trusted link. The
// offers for approval, disconnecting and forgetting build on this test.
bool NetworkDevicesPanelModel::offersManagement(const Json &record) const
{
    return manages() && !isThisDevice(record);
}

// Leaves out devices that are already trusted and those outside the known group, such as one that
// isKnownDevice() rejects for its state.
bool NetworkDevicesPanelModel::offersApproval(const Json &record) const
{
    return offersManagement(record) && !jsonMemberTrue(record, "trusted") && isKnownDevice(record);
}

// A blocked or forgotten device has no disconnect button; any other state passes, as does a record
// without one.
bool NetworkDevicesPanelModel::offersDisconnect(const Json &record) const
{
    const QString state = text(record, "access_state");
    return offersManagement(record) && state != QLatin1String("blocked") && state != QLatin1String("forgotten");
}

// Returns the label and the action word for lifecycle(). A blocked device gets "unblock", a
// forgotten one "restore", and the rest "block". Whether management is allowed is not tested here;
// offersManagement() answers that.
std::pair<QString, QString> NetworkDevicesPanelModel::blockButton(const Json &record) const
{
    const QString state = text(record, "access_state");
    if (state == QLatin1String("blocked"))
        return {unblockLabel, QStringLiteral("unblock")};
    if (state == QLatin1String("forgotten"))
        return {restoreLabel, QStringLiteral("restore")};
    return {blockLabel, QStringLiteral("block")};
}

bool NetworkDevicesPanelModel::offersForget(const Json &record) const
{
    return offersDisconnect(record);
}

// Looks at the record alone, so it can be true where offersManagement() is false.
bool NetworkDevicesPanelModel::offersRestore(const Json &record)
{
    return text(record, "access_state") == QLatin1String("forgotten");
}

NetworkDevicesPanelModel::Question NetworkDevicesPanelModel::approvalQuestion(const Json &record) const
{
    return Question{approvalTitle,
                    nameOf(record, QStringLiteral("Устройство")) + QLatin1Char('\n') + devicePlatform(record)
                        + QStringLiteral(" · № ") + deviceCode(record)
                        + QStringLiteral("\n\nПодтверждается вход в ваш аккаунт. Доступ к файлам и управлению задаётся "
                                         "отдельно на устройстве; защищённая привязка проверяет ключи."),
                    cancelLabel, approvalConfirmLabel};
}

// The action "block", for example, gives the blocking title, then the device's name and code, a
// blank line and the warning paragraph. A word with no entry gives a Question whose members are
// left at their defaults.
NetworkDevicesPanelModel::Question NetworkDevicesPanelModel::lifecycleQuestion(const Json &record,
                                                                               const QString &action) const
{
    for (const LifecycleTexts &texts : lifecycleTexts()) {
        if (action == QLatin1String(texts.action)) {
            return Question{texts.title,
                            text(record, "name") + QStringLiteral(" · № ") + deviceCode(record) + QStringLiteral("\n\n")
                                + texts.paragraph,
                            cancelLabel, continueLabel};
        }
    }
    return Question{};
}

// Yields values that the choices can show: an unlisted form such as "watch" becomes "desktop", and
// a use other than "shared" becomes "personal". Saving the result unchanged therefore writes these
// replacements to the record.
NetworkDevicesPanelModel::LocalSettings NetworkDevicesPanelModel::localSettings(const Json &record) const
{
    const QString form = text(record, "form");
    return LocalSettings{nameOf(record, QStringLiteral("Моё устройство")),
                         text(record, "usage") == QLatin1String("shared") ? QStringLiteral("shared")
                                                                          : QStringLiteral("personal"),
                         oneOf(form, formChoices()) ? form : QStringLiteral("desktop")};
}

// Starts from the title on show, so a network without a name starts from the default one.
QString NetworkDevicesPanelModel::nameStart() const
{
    return networkTitle();
}

QCoro::Task<> NetworkDevicesPanelModel::approve(Json record)
{
    // Asked again here because the link's trust or own id may have changed since the button was
    // shown. The record is the caller's copy, so its own members are judged as they were then.
    if (!offersApproval(record))
        co_return;
    const QPointer<NetworkLink> link(&m_link);
    // Only the id is taken from the record, and it is copied into the lambda because the runner
    // may start it after this call has returned to its caller.
    QCoro::Task<> running = m_run([link, id = text(record, "id")] { return approveOn(link, id); });
    co_await std::move(running);
}

// Passes the id and the action on as they are. The confirmation belongs to the caller, which gets
// its texts from lifecycleQuestion().
QCoro::Task<> NetworkDevicesPanelModel::lifecycle(QString deviceId, QString action)
{
    const QPointer<NetworkLink> link(&m_link);
    QCoro::Task<> running = m_run([link, deviceId, action] { return lifecycleOn(link, deviceId, action); });
    co_await std::move(running);
}

QCoro::Task<> NetworkDevicesPanelModel::saveLocalSettings(QString deviceId, LocalSettings settings)
{
    // The trimmed name is both tested and sent: "  Office  " is saved as "Office", while a name of
    // spaces ends the call with no run and no failure.
    settings.name = settings.name.trimmed();
    if (settings.name.isEmpty())
        co_return;
    const QPointer<NetworkLink> link(&m_link);
    QCoro::Task<> running = m_run([link, deviceId, settings] { return saveSettingsOn(link, deviceId, settings); });
    co_await std::move(running);
}

// Follows the same rule as saveLocalSettings(): a blank name changes nothing, so the network's
// name cannot be cleared from here.
QCoro::Task<> NetworkDevicesPanelModel::rename(QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        co_return;
    const QPointer<NetworkLink> link(&m_link);
    QCoro::Task<> running = m_run([link, trimmed] { return renameOn(link, trimmed); });
    co_await std::move(running);
}

} // namespace brevanta
