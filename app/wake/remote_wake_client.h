#pragma once

#include "app/common/json.h"
#include "app/relay/relay_client.h"
#include "app/resources/resource_link.h"
// The code generator of Qt cannot parse the standard headers these bring in.
#ifndef Q_MOC_RUN
#include "app/common/completion.h"
#include "app/wake/signed_resource_wake_port.h"
#include "app/wake/wake_device_actions.h"
#include "app/wake/wake_records.h"
#endif

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace brevanta {

// What the wake client needs of its account link; the link layer implements it over the link's
// current state.
class WakeClientLink
{
public:
    virtual ~WakeClientLink() = default;

    // The relay calls, the clock and the account scope.
    virtual RelayClient &relay() = 0;
    // The devices of the account network, each a JSON object with "id", "kind", "online",
    // "trusted" and "revoked".
    virtual JsonArray devices() const = 0;
    // The wake records of `scope` in the device vault.
    virtual std::unique_ptr<PowerJournal> journal(QString scope) = 0;
    // The client's own device-action requester.
    virtual WakeDeviceActions &actions() = 0;
    // This device's wake inspection report.
    virtual QCoro::Task<Json> inspect() = 0;
    // While `blocked` answers true, account changes of the link wait.
    virtual void registerAccountGuard(const void *key, std::function<bool()> blocked) = 0;
    virtual void unregisterAccountGuard(const void *key) = 0;
};

// The requesting side of remote wake for one account link: it keeps the targets whose routes a
// real wake test proved, renews their proofs while the owner keeps the wake permitted, sets up
// automatic routes to the account's online computers in the background and wakes a computer from
// the power menu. A change notifier; one is shared per link, taken with acquire and given back
// with release.
class RemoteWakeClient : public QObject
{
    Q_OBJECT

public:
    using Progress = std::function<void(QString text)>;

    // The texts this client fails with.
    static const QString accountChanged;
    static const QString automaticSetupRuns;
    static const QString ownDevice;
    static const QString settingsUnconfirmed;
    static const QString permissionUnconfirmed;
    static const QString permissionChanged;
    static const QString noMediator;
    static const QString setupInterrupted;
    static const QString setupUnconfirmed;
    static const QString powerSetupRuns;
    static const QString noRouteYet;
    static const QString earlierWakeToCheck;
    static const QString earlierSignalToCheck;
    static const QString buttonStartsNoTasks;
    static const QString signalSent;
    static const QString wakeUnconfirmed;
    static const QString prepareUnconfirmed;
    static const QString setupTimedOut;
    static const QString journalUnavailable;
    static const QString journalUnavailableNormal;
    static const QString savedForHost;
    static const QString savedForHostOther;
    static const QString checkFirst;
    static const QString waitExpired;
    static const QString sendAttempted;
    static const QString savedNotFound;
    static const QString otherRequest;
    static const QString testRuns;
    static const QString testSendsNoTask;

    // The version every automatic route binding carries: a new one sets every route up again.
    static constexpr const char *currentVersion = "0.27.0+180";

    // Pauses and limits of the background work.
    static constexpr std::chrono::seconds automaticPause{30};
    static constexpr std::chrono::seconds refreshPause{1800};
    static constexpr std::chrono::seconds renewWithin{86400};
    static constexpr std::chrono::milliseconds requestLimit{15'000};
    static constexpr int automaticHosts = 2;
    static constexpr int wakeProbes = 30;
    static constexpr std::chrono::seconds probePause{1};
    // A wake-before-send or a wake test probes for this long, this far apart.
    static constexpr std::chrono::seconds runLimit{180};
    static constexpr std::chrono::seconds runPause{2};

    RemoteWakeClient(std::shared_ptr<WakeClientLink> link, QString applicationVersion = QString::fromLatin1(currentVersion),
                     QObject *parent = nullptr);
    ~RemoteWakeClient() override;

    // One more user; the link layer hands out the live client of a link this way.
    void acquire();
    // One user fewer; the last one disposes. Nothing when no user is left.
    void release();
    // Stops for good: every scope turns invalid, notifications stop, account changes pass.
    void dispose();
    bool disposed() const { return m_disposed; }
    int useCount() const { return m_useCount; }

    // "<base>|<network>|<device>" of the link now.
    QString scope() const;
    bool valid(const QString &scope) const;
    // Fails with "Аккаунт или устройство изменились" unless `scope` is still valid.
    void check(const QString &scope) const;
    // The wake journal of the current scope.
    std::unique_ptr<PowerJournal> journal() const;

    // The link's state moved: a new account scope empties the targets and loads them again;
    // otherwise proofs about to expire are renewed.
    void linkChanged();

    // Sets up automatic routes to the first two online computers, at most every 30 s and never
    // beside a manual check. Fails only when the scope is lost or a record cannot be written.
    QCoro::Task<> configureAvailable();
    // Finds out whether and how `target` can be woken.
    QCoro::Task<WakeCheckPlan> prepare(QString target, Progress progress = {}, bool automatic = false);
    // Whether a verified, currently valid route exists for a trusted, unrevoked host.
    bool canWake(const std::optional<QString> &host) const;
    std::optional<VerifiedWakeTarget> target(const QString &host) const;
    std::set<WakeMode> modesFor(const QString &host) const;
    // The power menu's "on": wakes `host` over its automatic route; its observation once it answers.
    QCoro::Task<WakeObservation> tryConfiguredWake(QString host, Progress progress = {});

    // Completes when a normal send to `host` may go: the saved requests are known and none waits
    // for it.
    QCoro::Task<> guardNormal(QString host);
    // The saved-request records waiting for `host`, from the pending list.
    JsonArray pendingFor(const QString &host) const;
    // Saves `request`, wakes `host` over its verified route and, once it is ready, hands a copy to
    // `submit` at most once. After any failure past saving, the command stays saved as "unknown".
    QCoro::Task<> execute(QString host, QString commandId, Json request, SignedResourceWakePort::SubmitCallback submit,
                          Progress progress = {});
    // Gives up a saved command that was never posted.
    QCoro::Task<> cancelWaiting(QString commandId);
    // What the relay knows of the saved command; resolves it once the relay knows its state.
    QCoro::Task<QString> reconcile(QString commandId);
    // The saved command's task text, empty when it has none.
    QCoro::Task<QString> savedText(QString commandId);
    // Tests the plan's route by a real `mode` transition of its target and keeps the proof.
    QCoro::Task<WakeProof> test(WakeCheckPlan plan, WakeMode mode, Progress progress = {});

    bool busy() const { return m_busy; }
    bool loaded() const { return m_loaded; }
    bool automaticSetupRunning() const { return m_automaticRunning; }
    // The saved-request records of the current scope, as the last load found them.
    const JsonArray &pending() const { return m_pending; }
    // Completes when the last load has ended.
    std::shared_ptr<Completion> loading() const { return m_load; }

signals:
    void changed();
    // Disposed, and no press, test or send uses it any longer: its owner may free it.
    void retired();

private:
    using Self = QPointer<RemoteWakeClient>;

    // Fails with "Аккаунт или устройство изменились" once the client is gone or `scope` invalid.
    static void ensure(const Self &self, const QString &scope);
    void notify();
    std::int64_t nowSeconds() const;
    WakeTime now() const;
    QString network() const;
    QString device() const;
    bool signedInAndTrusted() const;

    static QCoro::Task<> loadScope(Self self, QString scope, std::shared_ptr<Completion> done);
    static QCoro::Task<WakeProof> revalidate(Self self, QString scope, QString host, WakeRoute route, WakeProof proof,
                                             Json targetRecord);
    static QCoro::Task<> refresh(Self self, QString scope);
    static QCoro::Task<Json> permissionOf(Self self, QString scope, QString host, QString key, QString network,
                                          Json *signedOut = nullptr);
    // One setup request: limited to 15 s; a request of the automatic setup carries its running
    // attempt's command ids, any other none.
    static QCoro::Task<Json> setupRequest(Self self, bool automatic, QString device, QString action, Json value);
    // The steps of `prepare` once it may run.
    QCoro::Task<WakeCheckPlan> capabilityCheck(QString target, Progress progress, bool automatic);
    static QCoro::Task<> configureHost(Self self, QString scope, QString host);
    static QCoro::Task<WakeObservation> waking(Self self, QString scope, QString host, Progress progress);
    // Runs `work` with busy set, cleared with a notification however it ends.
    template <typename T>
    static QCoro::Task<T> whileBusy(Self self, QCoro::Task<T> work);
    static QCoro::Task<> executing(Self self, QString scope, VerifiedWakeTarget verified, QString host, QString commandId,
                                   Json request, SignedResourceWakePort::SubmitCallback submit, Progress progress);
    static QCoro::Task<WakeProof> testing(Self self, QString scope, WakeCheckPlan plan, WakeMode mode, Progress progress);
    // Keeps the test's proof with the route in the host's target record and lists the host.
    static QCoro::Task<> keepProof(Self self, QString scope, WakeRoute route, WakeProof proof, std::int64_t generation);
    // Ends a saved command in `phase`: its wake journal record (when there is one) and its saved
    // request take the phase, and the request leaves the pending list.
    static QCoro::Task<> resolveSaved(Self self, QString scope, QString commandId, Json attempt, QString phase);
    // Reads the saved requests again into the pending list.
    static QCoro::Task<> reloadPending(Self self, QString scope);
    // The port of one run, sending "power.prepare" through the client's own requester.
    std::unique_ptr<SignedResourceWakePort> port(QString id, Json savedRequest, SignedResourceWakePort::SubmitCallback submit);

    std::shared_ptr<WakeClientLink> m_link;
    QString m_version;
    int m_useCount = 0;
    bool m_disposed = false;
    bool m_busy = false;
    bool m_loaded = false;
    bool m_automaticRunning = false;
    // Manual capability checks running now.
    int m_manualChecks = 0;
    std::map<QString, VerifiedWakeTarget> m_verified;
    std::map<QString, std::set<WakeMode>> m_modes;
    std::optional<QString> m_recordedScope;
    std::optional<QString> m_lastChangeKey;
    qint64 m_nextRefreshMs = 0;
    qint64 m_nextAutomaticMs = 0;
    std::shared_ptr<Completion> m_load;
    JsonArray m_pending;
    std::optional<QString> m_currentAttempt;
    std::int64_t m_requestCounter = 0;
};

} // namespace brevanta
