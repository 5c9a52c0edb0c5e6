#pragma once

#include "app/common/json.h"
#include "app/studio/device_resources/resource_requests.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace brevanta {

class NetworkLink;
class RemoteWakeClient;

// The logic of the panel «Папки и голос на устройства»: one row per trusted, unrevoked computer of
// the link's device list, read anew on every redraw, and the power actions of each row's menu. On
// a computer the panel also holds this computer's own access card.
class DeviceResourcesPanelModel : public QObject
{
    Q_OBJECT

public:
    using Request = ResourceRequest;
    // Wakes a computer over its configured route through the link's wake client; fails with the
    // reason it could not.
    using Wake = std::function<QCoro::Task<>(RemoteWakeClient &client, QString deviceId)>;

    enum class Power { On, Off, Settings };

    struct Row
    {
        QString id;
        // The entry's name in text form, as the row's title.
        QString title;
        bool windows = false;
        // The name the browser and the voice dialog are titled with.
        QString deviceName;
        // The name the wake setup is titled with.
        QString computerName;
    };

    // Actions go through short-lived device action services of `link`.
    explicit DeviceResourcesPanelModel(NetworkLink &link, QObject *parent = nullptr);
    DeviceResourcesPanelModel(NetworkLink &link, Request request, Wake wake, QObject *parent = nullptr);
    ~DeviceResourcesPanelModel() override;

    std::vector<Row> rows() const;
    static std::vector<Row> rows(const JsonArray &devices);
    // On a computer (a link that is not control-only) the access card and the wake card follow.
    bool showsLocalCards() const;

    // The text for the snack bar after the power choice "on" or "off" for `deviceId`, each run
    // under a use of the link's wake client; the settings choice opens a page instead and gives no
    // text.
    QCoro::Task<QString> power(QString deviceId, Power choice);

    static const QString title;
    static const QString subtitle;
    static const QString powerTooltip;
    static const QString folderTooltip;
    static const QString voiceTooltip;
    static const QString onItem;
    static const QString offItem;
    static const QString settingsItem;
    static const QString connected;
    static const QString shutdownAccepted;
    static const QString shutdownUnconfirmed;
    // The failure of waking a computer without a configured route.
    static const QString noWakeRoute;

signals:
    // The link's device list or role changed.
    void changed();

private:
    QPointer<NetworkLink> m_link;
    Request m_request;
    Wake m_wake;
};

} // namespace brevanta
