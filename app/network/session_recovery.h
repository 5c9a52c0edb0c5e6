#pragma once

#include "app/common/json.h"
#include "app/network/remembered_http.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>

namespace brevanta {

// Binds a fresh token login on a computer to the installation's broker identity. A login for the
// broker's own device gets the broker's proof bound to it ("bind"); a login for another device
// record is traded, with that proof, for a login of the installation's own device ("restore").
// Every step is written to a private journal before the request that depends on it, so a crash
// or a lost reply resumes the same exchange; a finished restore leaves a completion record, so
// the same login presented again yields the same restored identity.
class SessionRecovery
{
public:
    // Sends one request object to the broker and returns its reply object.
    using Signer = std::function<QCoro::Task<Json>(Json request)>;
    // True while nothing stops an identity change (no turn, no relayed job, no guard).
    using IdleCheck = std::function<bool()>;

    SessionRecovery(QString profileDirectory, Signer signer, IdleCheck idle);

    // The login to adopt for `login` on `base`: the given one when it is bound already (or now),
    // the restored one otherwise. The files stay as last written when it fails.
    QCoro::Task<Json> adopt(QUrl base, Json login, RememberedHttp http);
    // Whether the journal or the completion record belongs to `login` (same token).
    bool canResume(const Json &login) const;

    QString journal() const;
    QString completed() const;
    bool busy() const { return m_busy; }

private:
    QCoro::Task<Json> adoptNow(QUrl base, Json login, RememberedHttp http);
    // The restored identity when `login` was restored before; null when the record is not its.
    QCoro::Task<Json> completedBefore(const QString &base, const Json &login, const Json &status,
                                      RememberedHttp http) const;
    QCoro::Task<Json> startJournal(const QString &base, Json login, const Json &status, RememberedHttp http);
    QCoro::Task<Json> continueJournal(Json journal, RememberedHttp http);
    // Phase "challenge": the relay's challenge signed by the broker, journaled as "prepared".
    QCoro::Task<> prepare(Json &journal, RememberedHttp http);
    QCoro::Task<Json> bind(Json journal, RememberedHttp http);
    QCoro::Task<Json> restore(Json journal, RememberedHttp http);
    QCoro::Task<Json> restoredLogin(const Json &journal, RememberedHttp http);

    void requireIdle() const;
    Json readJournal() const;
    void write(const QString &file, const Json &object) const;

    QString m_profile;
    Signer m_signer;
    IdleCheck m_idle;
    bool m_busy = false;
};

// The signer of a computer's broker in `securityDirectory`: one session request per connection.
SessionRecovery::Signer linuxSessionSigner(QString securityDirectory);

} // namespace brevanta
