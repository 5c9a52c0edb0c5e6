#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/resources/resource_link.h"
#include "app/wake/signed_resource_wake_port.h"
#include "app/wake/wake_modes.h"
#include "app/wake/wake_proof.h"
#include "app/wake/wake_records.h"
#include "app/wake/wake_route.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace brevanta {

// The protocols of one wake run over a verified route: wake-before-send, which signals the
// target, waits until it reports ready and hands the saved request over once; and the wake test,
// which sends the target into a power state and proves its return from its power evidence. Every
// step is journaled before it is taken, so an outcome is never guessed and nothing is sent twice.
class RemoteWakeController
{
public:
    using ScopeValid = std::function<bool()>;
    using Progress = std::function<void(QString text)>;

    // The texts this controller fails with.
    static const QString requestInvalid;
    static const QString scopeChanged;
    static const QString verificationStale;
    static const QString verificationNotRecorded;
    static const QString requestChanged;
    static const QString requestUnknown;
    static const QString observationUntrusted;
    static const QString notReady;
    static const QString testNotAdmitted;
    static const QString targetNotReady;
    static const QString evidenceUnavailable;
    static const QString wakeUnproven;

    // The target's time between its prepared reply and the signal.
    static constexpr std::chrono::seconds armPause{5};
    // The most probes of one run, whatever its time limit.
    static constexpr int probeLimit = 180;

    // `journal`, `port` and `clock` must outlive the controller. A run probes `pause` apart until
    // `limit` has passed since the signal, at most probeLimit times.
    RemoteWakeController(const PowerJournal &journal, SignedResourceWakePort &port, ScopeValid valid, Progress progress,
                         Clock &clock, std::chrono::seconds limit, std::chrono::seconds pause);

    // Whether `commandId` may name a wake-before-send.
    static bool validCommandId(const QString &commandId);

    // Wakes the route's target and submits the saved request `digest` of `commandId` once it is
    // ready; completes at once when the command was submitted before.
    QCoro::Task<> execute(WakeRoute route, WakeProof proof, QString digest, QString commandId);
    // Sends the route's target into `mode` and proves its return.
    QCoro::Task<WakeProof> test(WakeRoute route, WakeMode mode);

private:
    // Fails with "wake_scope_changed" once the client's scope is gone.
    void checkScope() const;
    void say(const QString &text) const;
    WakeTime now() const;
    // Fails with "wake_observation_untrusted" unless the answer is the route's target's to `nonce`.
    static void requireMatch(const WakeObservation &observation, const WakeRoute &route, const QString &nonce);
    // The target's answer, or nothing while it does not answer in time.
    QCoro::Task<std::optional<WakeObservation>> probe(WakeRoute route, QString nonce);
    QCoro::Task<> requireRecordedProof(WakeProof proof);
    // Probes until the target is ready, then journals and submits the saved request once.
    QCoro::Task<> waitForReady(WakeRoute route, WakeProof proof, QString digest, QString commandId, QString binding,
                               QString nonce);

    const PowerJournal &m_journal;
    SignedResourceWakePort &m_port;
    ScopeValid m_valid;
    Progress m_progress;
    Clock &m_clock;
    std::chrono::seconds m_limit;
    std::chrono::seconds m_pause;
    bool m_running = false;
};

} // namespace brevanta
