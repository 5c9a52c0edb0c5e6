#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/network/remembered_http.h"
#include "app/trust/device_vault.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

// A long-lived login bound to the installation's device key. Each operation asks the relay for
// a challenge, checks it, has the device key sign it and trades the signature for a session.
// Every step is saved in the device vault's state ("pending", then "session") before the
// request that depends on it, so an interrupted operation resumes with the same request; all of
// it runs inside the vault's exclusive section.
class RememberedSession
{
public:
    // `accountBase` is the vault's relay base as text; `allowed` answers false while account
    // changes must wait (renewals go on regardless).
    RememberedSession(const DeviceVault &vault, QString accountBase, QString profileDirectory, std::function<bool()> allowed,
                      Clock &clock);

    // Signs in with a password; a login left before its challenge is dropped, any other
    // unfinished operation is finished first and its session returned.
    QCoro::Task<Json> login(QString username, QString password, QString deviceName, QString deviceKind,
                            RememberedHttp http);
    // Turns the token login {token, device, network_id, username} into a remembered session.
    QCoro::Task<Json> migrate(Json tokenLogin, RememberedHttp http);
    // The current session, renewed first when its access is due; nothing when there is none.
    QCoro::Task<std::optional<Json>> restore(RememberedHttp http);
    // Drops an operation whose challenge was not signed yet; fails once it was.
    QCoro::Task<> cancelBegin();
    // Fails with the waiting text while `allowed` is false.
    void guard() const;

private:
    struct Credentials
    {
        QString username;
        QString password;
        QString deviceName;
        QString deviceKind;
    };

    QCoro::Task<Json> start(Json state, QString purpose, RememberedHttp http, Json oldLogin,
                            std::optional<Credentials> credentials);
    QCoro::Task<Json> signAndFinish(Json state, Json begun, RememberedHttp http);
    QCoro::Task<Json> resumeLocked(Json state, RememberedHttp http);
    // The relay's reply with the sealed session: finish, result or recover. Empty when recover
    // proved the operation was not committed and it was dropped.
    QCoro::Task<std::optional<JsonObject>> resultReply(Json &state, RememberedHttp http);
    // After a dropped operation: a refresh starts over from the session, the others fail.
    QCoro::Task<Json> startOverOrFail(Json state, QString purpose, RememberedHttp http, QString failure);

    void checkChallenge(const Json &pending, const Json &challenge) const;
    void checkOwnerScope(const Json &challenge) const;
    Json openSession(const Json &pending, const JsonObject &reply) const;
    QCoro::Task<> save(const Json &state) const;

    // A copy: it shares the vault's state, and lasts while an operation outlives its link.
    const DeviceVault m_vault;
    QString m_accountBase;
    QString m_profileDirectory;
    std::function<bool()> m_allowed;
    Clock &m_clock;
};

} // namespace brevanta
