/*
 * Turns a link's device list into rows and runs the power actions on a device. The link's changed
 * signal is passed on, and rows() reads the list afresh, so no rows are cached. power() acquires
 * the link's wake client, runs either the wake or the shutdown request, and folds the outcome,
 * failures included, into one text for the user. The link is held by QPointer: once it is gone,
 * rows() is empty, showsLocalCards() is false and power() answers with a failure text.
 */
#include "app/studio/device_resources/device_resources_panel_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/network/link_wake_client.h"
#include "app/network/network_link.h"
#include "app/resources/resource_message.h"
#include "app/studio/device_resources/resource_requests.h"

#include <QPointer>

namespace brevanta {

namespace {

// Drops the WakeObservation, so returning at all means success, and a failure reaches the caller
// as an exception. client is a reference, so the caller has to keep it in use until the await
// ends.
QCoro::Task<> wakeOverConfiguredRoute(RemoteWakeClient &client, QString deviceId)
{
    QCoro::Task<WakeObservation> waking = client.tryConfiguredWake(std::move(deviceId));
    co_await std::move(waking);
}

} // namespace

const QString DeviceResourcesPanelModel::title = QStringLiteral("Папки и голос на устройства");
const QString DeviceResourcesPanelModel::subtitle = QStringLiteral("Прямые действия, без ожидания Codex");
const QString DeviceResourcesPanelModel::powerTooltip = QStringLiteral("Питание устройства");
const QString DeviceResourcesPanelModel::folderTooltip = QStringLiteral("Папки устройства");
const QString DeviceResourcesPanelModel::voiceTooltip = QStringLiteral("Сказать на устройство");
const QString DeviceResourcesPanelModel::onItem = QStringLiteral("Включить");
const QString DeviceResourcesPanelModel::offItem = QStringLiteral("Выключить");
const QString DeviceResourcesPanelModel::settingsItem = QStringLiteral("Настройка и проверка");
const QString DeviceResourcesPanelModel::connected = QStringLiteral("Компьютер подключился");
const QString DeviceResourcesPanelModel::shutdownAccepted
    = QStringLiteral("Запрос штатного выключения принят. Выключение ещё не подтверждено.");
const QString DeviceResourcesPanelModel::shutdownUnconfirmed = QStringLiteral("Запрос выключения не подтверждён");
const QString DeviceResourcesPanelModel::noWakeRoute = QStringLiteral("Приложение ещё не нашло разрешённый путь включения");

// Supplies the usual request and wake; the other constructor takes both, so either can be replaced
// without touching power().
DeviceResourcesPanelModel::DeviceResourcesPanelModel(NetworkLink &link, QObject *parent)
    : DeviceResourcesPanelModel(link, linkResourceRequest(link), wakeOverConfiguredRoute, parent)
{
}

DeviceResourcesPanelModel::DeviceResourcesPanelModel(NetworkLink &link, Request request, Wake wake, QObject *parent)
    : QObject(parent)
    , m_link(&link)
    , m_request(std::move(request))
    , m_wake(std::move(wake))
{
    connect(&link, &NetworkLink::changed, this, &DeviceResourcesPanelModel::changed);
}

DeviceResourcesPanelModel::~DeviceResourcesPanelModel() = default;

std::vector<DeviceResourcesPanelModel::Row> DeviceResourcesPanelModel::rows() const
{
    return m_link ? rows(m_link->devices()) : std::vector<Row>();
}

std::vector<DeviceResourcesPanelModel::Row> DeviceResourcesPanelModel::rows(const JsonArray &devices)
{
    std::vector<Row> shown;
    for (const Json &entry : devices) {
        // trusted has to read as true, while revoked hides an entry only when it reads as true.
        // Row numbers count what passes: with a non-host entry first and a trusted host second,
        // the host is row 0.
        if (jsonMemberText(entry, "kind") != QLatin1String("host") || jsonMemberAs<bool>(entry, "trusted") != true
            || jsonMemberAs<bool>(entry, "revoked") == true)
            continue;
        // A Windows host without a name gets an empty title and windows set to true, and its two
        // other names fall back to «Устройство» and «Компьютер».
        const std::optional<QString> name = jsonMemberTextForm(entry, "name");
        Row row;
        row.id = jsonMemberTextForm(entry, "id").value_or(QString());
        row.title = name.value_or(QString());
        row.windows = jsonMemberText(entry, "platform") == QLatin1String("windows");
        row.deviceName = name.value_or(QStringLiteral("Устройство"));
        row.computerName = name.value_or(QStringLiteral("Компьютер"));
        shown.push_back(std::move(row));
    }
    return shown;
}

bool DeviceResourcesPanelModel::showsLocalCards() const
{
    return m_link && !m_link->controlOnly();
}

QCoro::Task<QString> DeviceResourcesPanelModel::power(QString deviceId, Power choice)
{
    // Returns before a wake client is acquired, so there is nothing to release.
    if (choice == Power::Settings)
        co_return QString();
    if (!m_link)
        co_return resourceMessage(ValidationFailure(RemoteWakeClient::accountChanged));
    // Copies: the panel may go while the action runs, and its result is then dropped by the caller.
    const Request request = m_request;
    const Wake wake = m_wake;
    // Both choices hold a use of the link's wake client for the whole press.
    const QPointer<RemoteWakeClient> client = &acquireWakeClient(*m_link);
    QString text;
    try {
        if (choice == Power::On) {
            QCoro::Task<> waking = wake(*client, deviceId);
            co_await std::move(waking);
            text = connected;
        } else {
            QCoro::Task<Json> asking = request(deviceId, QStringLiteral("power.shutdown"), Json::object());
            const Json reply = co_await std::move(asking);
            // A reply that arrives without prepared being true is no failure, but it is reported
            // as unconfirmed.
            text = jsonMemberAs<bool>(reply, "prepared") == true ? shutdownAccepted : shutdownUnconfirmed;
        }
    } catch (const std::exception &failure) {
        text = resourceMessage(failure);
    }
    // Pairs with the acquire above after success and failure alike, since the catch ends before
    // it. The pointer is checked because the client may be destroyed during the await.
    if (client)
        client->release();
    co_return text;
}

} // namespace brevanta
