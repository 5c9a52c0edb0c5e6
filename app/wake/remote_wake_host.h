#pragma once

#include "app/common/json.h"
#include "app/common/clock.h"
#include "app/relay/relay_client.h"
#include "app/resources/power_target.h"
#include "app/resources/resource_link.h"
#include "app/trust/device_vault.h"
#include "app/wake/c_library.h"
#include "app/wake/datagram_sender.h"
#include "app/wake/native_wake_inspector.h"
#include "app/wake/vault_wake_journal.h"
#include "app/wake/wake_target_controller.h"
#include "app/wake/windows_amt_adapter.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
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
    // The agent's controller of this computer; none on a link without one.
    virtual WakeTargetController *controller() = 0;
    // The link runs a command job a remote control gave it.
    virtual bool runsRelayedJob() const = 0;
    // While `blocked` answers true, account changes of the link are refused.
    virtual void registerAccountGuard(const void *key, std::function<bool()> blocked) = 0;
    virtual void unregisterAccountGuard(const void *key) = 0;
};

// What the host reaches the computer through: tests give fixtures and a recording sender.
struct WakeHostSystem
{
    WakeInspectionSources inspection = systemWakeInspectionSources();
    DatagramSender *sender = &UdpDatagramSender::instance();
    // The suspend clocks of power tests; "/sys/power" is read under the inspection's root.
    CLibrary *library = &CLibrary::system();
};

// The computer side of remote wake, one per link: it signs and publishes the owner's wake
// permission, and as a mediator it keeps wake profiles for sleeping computers of the network and
// sends their wake signals, forwarding that work to the broker when the broker holds the key. As
// the target it offers itself, arms sleep, hibernate and shutdown tests and reports their outcome.
class RemoteWakeHost : public QObject, public PowerHost, public PowerTarget
{
    Q_OBJECT

public:
    // Refuses account changes of the link while the controller holds an open power transition.
    RemoteWakeHost(std::shared_ptr<WakeHostLink> link, PowerHostTools tools, WakeHostSystem system = {},
                   QObject *parent = nullptr);
    ~RemoteWakeHost() override;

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

    // ---- The target (remote_wake_target.cpp) -------------------------------------------------

    // How long an armed test waits for its transition, how long after the answer it starts, and
    // how often and how far apart the report is taken after the return.
    static constexpr std::int64_t armedSeconds = 30;
    static constexpr std::chrono::milliseconds transitionDelay{700};
    static constexpr int returnPasses = 30;
    static constexpr std::chrono::milliseconds returnPause{500};
    static constexpr std::chrono::milliseconds agentLimit{6000};
    static constexpr int actionFileLimit = 10'000;

    static const QString stateChanged;

    QCoro::Task<Json> offer(Json intent) override;
    QCoro::Task<Json> prepare(Json value, Json intent) override;
    QCoro::Task<Json> prepareShutdown(Json value, Json intent) override;
    QCoro::Task<Json> inspect() override;
    QCoro::Task<Json> augment(Json report) override;
    QCoro::Task<bool> readyProof() override;
    void afterReply(QString testId) override;
    void cancelBeforeReply() override;
    // The computer runs no work and holds no power transition.
    bool idle() const;
    // Closes a stuck test on this computer once the system is no longer in a transition.
    QCoro::Task<> reconcileLocal();
    // Ends a shutdown held across the power-off once this is a new boot.
    QCoro::Task<> recoverShutdownAfterBoot();
    // The vault slot of this scope's power test record.
    static QString physicalSlot(const QString &scope);
    // Fails while a device action of this scope other than `ownRequestId` has an unknown outcome.
    void requireKnownResourceOutcomes(const QString &ownRequestId) const;
    // The test armed and not yet started, if any.
    const std::optional<QString> &armedTestId() const { return m_armedTestId; }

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
    // The power test record of `scopeText`, which stays the scope an operation took at its start.
    QCoro::Task<Json> readRecord(const QString &scopeText) const;
    QCoro::Task<> writeRecord(const QString &scopeText, Json record) const;
    QCoro::Task<Json> settings() const;
    QCoro::Task<bool> proving();
    QCoro::Task<> runTransition(QString testId);
    QCoro::Task<> runShutdown(QString testId, Json record);
    QCoro::Task<> shuttingDown(Json &record, bool &uncertain);
    QCoro::Task<> transitioning(QString testId, QString scopeText, bool &uncertain);
    // No work runs and no power transition is open beyond the one of the test itself.
    bool quiet() const;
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
    QString m_powerRoot;
    CLibrary *m_library;
    std::optional<QString> m_armedTestId;
    bool m_transitionStarted = false;
    bool m_recovering = false;
    OwnedTimer m_transitionTimer;
};

} // namespace brevanta
