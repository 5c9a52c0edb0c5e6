#pragma once

#include "app/common/json.h"
#include "app/resources/local_resource_store.h"
#include "app/resources/resource_link.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace brevanta {

// Signed, direct actions between the devices of one account network: this side builds and signs
// a request, journals it before it leaves, posts it through the relay and verifies the signed
// result the target answers. Actions to this very device never travel: folder actions go to the
// local store and four power actions to the wake host. Holds nothing but its link, so instances
// are interchangeable; every journal and key lives in files, the vault or the relay.
class DeviceResources
{
public:
    explicit DeviceResources(std::shared_ptr<ResourceLink> link);

    // The texts this side fails with.
    static const QString idInvalid;
    static const QString journalLink;
    static const QString idChanged;
    static const QString scopeChanged;
    static const QString deliveryUnconfirmed;
    static const QString resultUnknown;
    static const QString deviceRefused;
    static const QString signatureUnconfirmed;
    static const QString otherCommand;
    static const QString noAnswerYet;
    static const QString invalidLocalPower;

    // How long a request polls for its result, and the pause after a running answer.
    static constexpr qint64 pollLimitMs = 85'000;
    static constexpr qint64 pollPauseMs = 700;

    // Runs `action` with `value` on `target` and returns its verified result. A given `commandId`
    // that is already journaled resumes that request: it polls again and never sends twice.
    QCoro::Task<Json> request(QString target, QString action, Json value, std::optional<QString> commandId = std::nullopt) const;
    // Whether a request with `commandId` is journaled on this device for `target`.
    QCoro::Task<bool> hasRequest(QString commandId, QString target) const;
    // The Signed record of `intent`: by the broker on a computer, else by the vault's key.
    QCoro::Task<Json> sign(Json intent) const;
    // One broker request of the session allow-list; its reply when allowed.
    QCoro::Task<Json> broker(Json request) const;
    // The public key (standard base64) results of `deviceId` must verify with.
    QCoro::Task<QString> peerKey(QString deviceId) const;
    // The same, falling back on the owner-signed power membership.
    QCoro::Task<QString> powerPeerKey(QString deviceId) const;
    // Switches network power, wake and mediation on or off together; the Wake-on-LAN report.
    QCoro::Task<Json> configureNetworkPower(bool enabled) const;

    // The store of the link's current scope, read anew on every call.
    LocalResourceStore local() const;
    // This computer's journal of its own power actions.
    std::unique_ptr<PowerJournal> localPowerJournal() const;
    PowerHost &wakeHost() const;

    // resourceHash of the canonical {"intent", "security"}: what ties a result to its request.
    static QString requestDigest(const Json &intent, const QString &security);
    // Whether `commandId` may name a device action.
    static bool validCommandId(const QString &commandId);

private:
    struct Scope;

    static QCoro::Task<Json> requesting(DeviceResources self, QString target, QString action, Json value,
                                        std::optional<QString> commandId);
    static QCoro::Task<Json> sending(DeviceResources self, Scope scope, QString target, QString action, Json value,
                                     QString commandId, QString journal);
    static QCoro::Task<Json> resuming(DeviceResources self, Scope scope, QString target, QString action, Json value,
                                      QString commandId, QString journal);
    static QCoro::Task<Json> polling(DeviceResources self, Scope scope, Json intent, Json packet, Json record,
                                     QString journal);
    static QCoro::Task<Json> localPower(DeviceResources self, QString action, Json value,
                                        std::optional<QString> commandId);
    static QCoro::Task<bool> hasRequestNow(DeviceResources self, QString commandId, QString target);
    static QCoro::Task<Json> signing(DeviceResources self, Json intent);
    static QCoro::Task<Json> brokering(DeviceResources self, Json request);
    static QCoro::Task<QString> peerKeyOf(DeviceResources self, QString deviceId);
    static QCoro::Task<QString> powerPeerKeyOf(DeviceResources self, QString deviceId);
    static QCoro::Task<Json> configuringNetworkPower(DeviceResources self, bool enabled);

    // The key of a power action's target through the membership, else a paired device's key.
    QCoro::Task<QString> keyFor(QString action, QString target) const;
    // The ten keys of a device action's intent, issued now.
    Json intent(const Scope &scope, const QString &target, const QString &commandId, const QString &action,
                const Json &value) const;
    // "<base>|<network>|<device>" of the link now.
    QString powerScope() const;

    std::shared_ptr<ResourceLink> m_link;
};

} // namespace brevanta
