#pragma once

#include "app/common/json.h"
#include "app/trust/device_records.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace brevanta {

class NetworkLink;

// What the devices panel of "Моя сеть" shows and changes, without a window: the network card,
// the device lists, each device's card and details, and the changes approval, the lifecycle
// actions, this device's settings and the network's name. It keeps nothing between actions:
// everything is read from the link, and every change goes to the host's runner as one action
// that calls the link and ends with a refresh. The dialogs are the widget's; their texts are here.
class NetworkDevicesPanelModel
{
public:
    // Runs one change for the host: it guards, shows progress and failures, and completes when
    // the action ended.
    using Runner = std::function<QCoro::Task<>(std::function<QCoro::Task<>()> action)>;

    static inline const QString defaultNetworkName = QStringLiteral("Моя сеть");
    static inline const QString renameTooltip = QStringLiteral("Название сети");
    static inline const QString devicesHeading = QStringLiteral("Мои устройства");
    static inline const QString devicesHint
        = QStringLiteral("Нажмите на устройство: сведения, настройки и управление подключением.");
    static inline const QString listsHint = QStringLiteral(
        "Забыть — убрать из списка с возможностью восстановления. Бан — запретить подключение до разблокировки.");
    static inline const QString blockedSection = QStringLiteral("Бан-лист");
    static inline const QString noBlockedText = QStringLiteral("Заблокированных устройств нет");
    static inline const QString archivedSection = QStringLiteral("Забытые устройства");
    static inline const QString unblockLabel = QStringLiteral("Разблокировать");
    static inline const QString restoreLabel = QStringLiteral("Восстановить");
    static inline const QString blockLabel = QStringLiteral("Заблокировать");
    static inline const QString disconnectLabel = QStringLiteral("Отключить вход");
    static inline const QString forgetLabel = QStringLiteral("Забыть устройство");
    static inline const QString approveLabel = QStringLiteral("Подтвердить устройство");
    static inline const QString thisDeviceSuffix = QStringLiteral(" · это устройство");
    static inline const QString deviceNumberLabel = QStringLiteral("Номер устройства");
    static inline const QString copyNumberTooltip = QStringLiteral("Скопировать номер");
    static inline const QString accessRowLabel = QStringLiteral("Права доступа");
    static inline const QString accessNote = QStringLiteral(
        "Доступ к фото, файлам, микрофону и управлению задаётся на самом устройстве. Доверие аккаунта не означает полный "
        "доступ.");
    static inline const QString otherDeviceNote
        = QStringLiteral("Чтобы изменить разрешения, откройте настройки на этом устройстве.");
    static inline const QString localAccessLabel = QStringLiteral("Настроить разрешения здесь");
    static inline const QString localSettingsLabel = QStringLiteral("Настройки этого устройства");
    static inline const QString otherAccessText = QStringLiteral(
        "Разрешения меняются на самом устройстве: откройте там «Моя сеть → это устройство → Настроить разрешения здесь». "
        "Доверие аккаунта не выдаёт доступ к его микрофону и папкам.");
    static inline const QString understoodLabel = QStringLiteral("Понятно");
    static inline const QString cancelLabel = QStringLiteral("Отмена");
    static inline const QString continueLabel = QStringLiteral("Продолжить");
    static inline const QString saveLabel = QStringLiteral("Сохранить");
    static inline const QString approvalTitle = QStringLiteral("Подтвердить устройство?");
    static inline const QString approvalConfirmLabel = QStringLiteral("Подтвердить вход");
    static inline const QString settingsTitle = QStringLiteral("Это устройство");
    static inline const QString settingsNameLabel = QStringLiteral("Понятное имя");
    static inline const QString settingsFormLabel = QStringLiteral("Тип устройства");
    static inline const QString settingsUsageLabel = QStringLiteral("Кто пользуется");
    static inline const QString settingsNote = QStringLiteral(
        "Эта отметка не открывает доступ другим людям. Приглашения в несколько сетей ещё не подключены.");
    static inline const QString renameFieldLabel = QStringLiteral("Например, Дом и работа");
    static constexpr int nameLimit = 64;

    // One device card.
    struct Card
    {
        QString name;
        QString presence;
        // Platform and usage.
        QString platformLine;
        // "№ " and the display number.
        QString codeLine;
        DeviceIcon icon = DeviceIcon::OtherDevice;
        // In the accent colour; grey otherwise.
        bool active = false;

        bool operator==(const Card &) const = default;
    };

    // One listed device: its record, which its buttons act on, and its card.
    struct Listed
    {
        Json record;
        Card card;

        bool operator==(const Listed &) const = default;
    };

    // Everything the panel draws from the link; equal views draw the same panel.
    struct View
    {
        QString networkTitle;
        QString networkSubtitle;
        bool manages = false;
        std::vector<Listed> known;
        std::vector<Listed> blocked;
        std::vector<Listed> archived;

        bool operator==(const View &) const = default;
    };

    // A question the user answers with one of two buttons.
    struct Question
    {
        QString title;
        QString text;
        QString noLabel;
        QString yesLabel;
    };

    // The start values of the dialog "Это устройство".
    struct LocalSettings
    {
        QString name;
        // "personal" or "shared".
        QString usage;
        // "phone", "tablet", "desktop" or "laptop".
        QString form;
    };

    // The choices of the dialog "Это устройство", value then label.
    static const std::vector<std::pair<QString, QString>> &formChoices();
    static const std::vector<std::pair<QString, QString>> &usageChoices();

    NetworkDevicesPanelModel(NetworkLink &link, bool busy, Runner run);

    NetworkLink &link() const { return m_link; }
    bool busy() const { return m_busy; }
    // The host's busy flag changed.
    void setBusy(bool busy) { m_busy = busy; }
    // This device is trusted: controls that change other devices or the network are offered.
    bool manages() const;

    // The network profile the link keeps.
    JsonObject profile() const;
    QString networkTitle() const;
    QString networkSubtitle() const;

    std::vector<Json> knownDevices() const;
    std::vector<Json> blockedDevices() const;
    std::vector<Json> archivedDevices() const;
    bool isThisDevice(const Json &record) const;

    Card card(const Json &record) const;
    View view() const;

    // The details sheet's lines, top to bottom.
    QString accountLine(const Json &record) const;
    QString networkLine(const Json &record) const;
    static QString usageLine(const Json &record);
    static QString trustLine(const Json &record);
    QString otherAccessTitle(const Json &record) const;
    // The management controls of another device's sheet.
    bool offersManagement(const Json &record) const;
    bool offersApproval(const Json &record) const;
    bool offersDisconnect(const Json &record) const;
    // The block icon's button: its label and the lifecycle action it runs.
    std::pair<QString, QString> blockButton(const Json &record) const;
    bool offersForget(const Json &record) const;
    // The "Восстановить" button in "Забытые устройства".
    static bool offersRestore(const Json &record);

    Question approvalQuestion(const Json &record) const;
    Question lifecycleQuestion(const Json &record, const QString &action) const;
    LocalSettings localSettings(const Json &record) const;
    QString nameStart() const;

    // Hands the host the approval of `record`, unless it no longer may be approved.
    QCoro::Task<> approve(Json record);
    QCoro::Task<> lifecycle(QString deviceId, QString action);
    // Saves this device's settings; a blank name saves nothing.
    QCoro::Task<> saveLocalSettings(QString deviceId, LocalSettings settings);
    // Renames the network; a blank name saves nothing.
    QCoro::Task<> rename(QString name);

private:
    QString userNameOr(const QString &fallback) const;
    // The link's devices of one class, in the relay's order.
    std::vector<Json> devicesWhere(bool (*belongs)(const Json &)) const;

    NetworkLink &m_link;
    bool m_busy;
    Runner m_run;
};

} // namespace brevanta
