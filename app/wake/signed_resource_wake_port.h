#pragma once

#include "app/common/json.h"
#include "app/relay/relay_client.h"
#include "app/wake/wake_device_actions.h"
#include "app/wake/wake_modes.h"
#include "app/wake/wake_records.h"
#include "app/wake/wake_route.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>

namespace brevanta {

// The requester's way to the two other computers of one wake run: the mediator, which reserves
// and sends the wake signal, and the target, which answers probes and arms power tests. Every step
// is a signed device action; the keys of both computers are checked against the route before and
// after, and the account scope after every wait. It also hands the run's saved request, unchanged,
// to the caller's delivery once the target is ready.
class SignedResourceWakePort
{
public:
    // Sends "power.prepare" for (route, test id, mode, nonce) and checks its answer.
    using PrepareCallback = std::function<QCoro::Task<>(WakeRoute route, QString testId, WakeMode mode, QString nonce)>;
    // Delivers the saved request of a command.
    using SubmitCallback = std::function<QCoro::Task<>(QString commandId, Json request)>;

    // The texts this port fails with.
    static const QString scopeChanged;
    static const QString mediatorChanged;
    static const QString profileNotConfigured;
    static const QString signalUnknown;
    static const QString targetChanged;
    static const QString probeInvalid;
    static const QString originalChanged;
    static const QString routeChanged;
    static const QString mediatorBusy;
    static const QString reservationUnconfirmed;
    static const QString targetOffline;

    // How many times the mediator's cooldown is asked for, and the longest wait between two asks.
    static constexpr int cooldownPasses = 5;
    static constexpr std::int64_t cooldownWaitLimitSeconds = 15;
    // A reservation must hold at least this long to be worth a signal.
    static constexpr std::int64_t reservationMarginSeconds = 5;

    // `link` and `actions` must outlive the port. The link's network and device are this run's.
    SignedResourceWakePort(RelayClient &link, Json savedRequest, QString id, PrepareCallback prepare,
                           WakeDeviceActions &actions, SubmitCallback submit);

    const QString &id() const { return m_id; }
    // wakeDigest of the saved request.
    QString originalDigest() const;

    // Waits out the mediator's cooldown and has it reserve its profile for `signalId`.
    QCoro::Task<> reserve(WakeRoute route, QString signalId);
    // Has the mediator send the wake signal, resuming a journaled one of the same id.
    QCoro::Task<> signal(WakeRoute route, QString signalId);
    // Probes the target once.
    QCoro::Task<WakeObservation> observe(WakeRoute route, QString nonce);
    // Reserves the signal of the test and has the target arm it.
    QCoro::Task<> prepareTest(WakeRoute route, QString testId, WakeMode mode, QString nonce);
    // Hands a copy of the saved request to the delivery, when `commandId` and `digest` are this run's.
    QCoro::Task<> submitOriginal(WakeRoute route, QString commandId, QString digest);

private:
    // Fails with "wake_scope_changed" unless the link still stands in this run's account scope.
    void check(const WakeRoute &route) const;
    QCoro::Task<> requireMediatorKey(WakeRoute route);
    QCoro::Task<> requireTargetKey(WakeRoute route);
    std::int64_t nowSeconds() const;

    RelayClient &m_link;
    WakeDeviceActions &m_actions;
    QString m_id;
    std::map<QString, std::int64_t> m_reservations;
    std::optional<QString> m_network;
    std::optional<QString> m_device;
    Json m_savedRequest;
    PrepareCallback m_prepare;
    SubmitCallback m_submit;
};

} // namespace brevanta
