#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/trust/device_vault.h"
#include "app/trust/security_ingress.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>

namespace brevanta {

// A remote control's SecurityIngress: it pairs the control with a computer through that
// computer's one-time link, keeps the owner-signed grant the computer answers, and signs the
// control's commands under it with the control's own key. It keeps nothing in memory: every
// operation reads the vault's state map, checks it and stores it back with one save, so all
// signers over one vault behave as one.
class PeerSigner : public SecurityIngress
{
public:
    explicit PeerSigner(DeviceVault vault, Clock &clock = Clock::system());

    // Stores the pasted link as the pending pairing.
    QCoro::Task<> acceptLink(QString text);
    // The pair request packet of the pending pairing for this control's device `peer`.
    QCoro::Task<Json> request(QString peer, QString network);
    // Checks and stores the computer's pair response packet.
    QCoro::Task<> adopt(Json packet);
    // Drops the pending pairing once its grant is stored.
    QCoro::Task<> finishPending(QString invitationId);
    QCoro::Task<> cancelPending();
    // A copy of the pending record, or null; read outside the exclusive section.
    QCoro::Task<Json> pending() const;
    // Takes an owner's re-signed response for an already paired computer.
    QCoro::Task<> adoptRestored(Json packet);

    // The envelope {request: {grant, command}, payload} of a 45 s command for `intent`.
    QCoro::Task<Json> prepare(Json intent) override;
    // A control runs no commands.
    QCoro::Task<> dispatch(Json intent, std::optional<QString> envelope, Action action) override;

    // The command actions a pairing grants a control, sorted.
    static QStringList grantedActions();

    // The key of a paired computer's entry in "peer_grants".
    static QString grantKey(const QString &network, const QString &target);

private:
    // What the operations hold across their waits, so a signer may go while they run.
    struct Context
    {
        DeviceVault vault;
        Clock *clock;

        std::int64_t now() const;
    };

    static QCoro::Task<> acceptLinkNow(Context context, QString text);
    static QCoro::Task<Json> requestNow(Context context, QString peer, QString network);
    static QCoro::Task<> adoptNow(Context context, Json packet);
    static QCoro::Task<> finishPendingNow(Context context, QString invitationId);
    static QCoro::Task<> cancelPendingNow(Context context);
    static QCoro::Task<> adoptRestoredNow(Context context, Json packet);
    static QCoro::Task<Json> prepareNow(Context context, Json intent);

    Context m_context;
};

} // namespace brevanta
