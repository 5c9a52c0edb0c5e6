#pragma once

#include "app/common/json.h"
#include "app/relay/relay_client.h"
#include "app/resources/resource_link.h"
#include "app/trust/device_vault.h"
#include "app/wake/datagram_sender.h"
#include "app/wake/native_wake_inspector.h"
#include "app/wake/vault_wake_journal.h"
#include "app/wake/windows_amt_adapter.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace brevanta {

// What the wake host needs of its account link; the link layer implements it over the link's
// current state.
class WakeHostLink
{
public:
    virtual ~WakeHostLink() = default;

    // The relay calls, the clock and the account scope.
    virtual RelayClient &relay() = 0;
    virtual DeviceVault &deviceVault() = 0;
    // The bridge to the relay is up.
    virtual bool connected() const = 0;
    // The devices of the account network, each a JSON object with `id`, `revoked`, `trusted`.
    virtual JsonArray devices() const = 0;
};

// What the host reaches the computer through: tests give fixtures and a recording sender.
struct WakeHostSystem
{
    WakeInspectionSources inspection = systemWakeInspectionSources();
    DatagramSender *sender = &UdpDatagramSender::instance();
};

// The computer side of remote wake, one per link: it signs and publishes the owner's wake
// permission, and as a mediator it keeps wake profiles for sleeping computers of the network and
// sends their wake signals, forwarding that work to the broker when the broker holds the key.
class RemoteWakeHost : public QObject, public PowerHost
{
    Q_OBJECT

public:
    RemoteWakeHost(std::shared_ptr<WakeHostLink> link, PowerHostTools tools, WakeHostSystem system = {},
                   QObject *parent = nullptr);

    // The texts this side fails with.
    static const QString accountChanged;
    static const QString mediationForbidden;
    static const QString signalForbidden;
    static const QString deviceRevoked;
    static const QString permissionsChanged;
    static const QString targetDisabled;
    static const QString noCommonNetwork;
    static const QString targetLimit;
    static const QString configurationChanged;
    static const QString permissionChanged;
    static const QString signalCooldown;
    static const QString profileChanged;
    static const QString permissionOutdated;
    static const QString mediatorNetworkChanged;
    static const QString unsupportedMethod;
    static const QString changedBeforeSignal;

    // The most profiles one mediator keeps, and how long a reservation and a signal's rest last.
    static constexpr int profileLimit = 64;
    static constexpr std::int64_t reservationSeconds = 40;
    static constexpr qint64 cooldownMs = 15'000;
    // How often a link change may publish the permission, and how much validity a signed one
    // must keep not to be signed again.
    static constexpr qint64 publishPauseMs = 30'000;
    static constexpr std::int64_t renewBeforeSeconds = 86'400;
    static constexpr std::int64_t permissionSeconds = 604'800;

    QCoro::Task<Json> configure(Json value, Json intent, Json signedIntent) override;
    QCoro::Task<Json> routes(Json intent, Json signedIntent) override;
    QCoro::Task<Json> reserve(Json value, Json intent, Json signedIntent) override;
    QCoro::Task<Json> signal(Json value, Json intent, Json signedIntent) override;
    QCoro::Task<> setOwnerPermission(bool enabled) override;

    // Signs the permission when due and posts it; true when the current one is known to be saved
    // by the relay (or nothing is pending). One runs at a time; callers meanwhile share it.
    // Never fails.
    QCoro::Task<bool> publishPermission();
    // On each change of the link: publishes, without waiting, at most every 30 s while the
    // bridge is up and the link signed in and trusted.
    void syncPermission();

    // "<base>|<network>|<device>" of the link now.
    QString scope() const;
    // Fails with "Аккаунт или устройство изменились" unless the scope is still `scope` and the
    // link signed in and trusted.
    void check(const QString &scope) const;

    // Whole seconds until a profile may be signalled again: the rest after its last signal
    // (`cooldown`, or null) and its running reservation, at `nowMs`.
    static std::int64_t cooldownSeconds(const Json &cooldown, const Json &record, qint64 nowMs);

private:
    // The running publication, which callers meanwhile await.
    struct Publication;

    QCoro::Task<bool> publishing();
    QCoro::Task<bool> publication();
    QCoro::Task<bool> mediatorAllowed(Json intent);
    // Fails with `refusal` unless this device may mediate for the intent's sender.
    QCoro::Task<> requireMediator(Json intent, QString refusal);
    QCoro::Task<QString> checkedPeerKey(QString device);
    // Whether `record` is a profile of this network (of `revision`, when given) that `requester`
    // may use with `requesterKey`, its target still holding the key it was configured with.
    QCoro::Task<bool> usableProfile(Json record, std::optional<Json> revision, QString requester, QString requesterKey);
    QCoro::Task<Json> nativeInterfaces() const;
    QCoro::Task<Json> forward(QString op, QString scopeText, Json intent, Json signedIntent, Json extra = Json::object());

    VaultWakeJournal journal() const;
    void refuseRevoked(const QString &device) const;
    std::int64_t nowSeconds() const;
    qint64 nowMs() const;
    QString network() const;
    QString device() const;

    std::shared_ptr<Publication> m_publishing;
    qint64 m_nextPublishMs = 0;
    std::shared_ptr<WakeHostLink> m_link;
    NativeWakeInspector m_inspector;
    PowerHostTools m_tools;
    DatagramSender *m_sender;
    WindowsAMTAdapter m_amt;
};

} // namespace brevanta
