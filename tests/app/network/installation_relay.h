/*
 * Answers the installation endpoints from state held in memory, so a test can follow a binding or
 * a restore through lost replies and altered answers. The request id ties the steps together: a
 * challenge stores the hash of the result key under it, a restore looks that hash up and stores
 * its sealed reply under the same id, and `result` hands that reply out again. Handlers change
 * their state first and decide last whether the reply is lost. The edit hooks run just before an
 * answer is sent or kept, so they can make a single member disagree with the rest.
 */
#pragma once

#include "app/common/aes_gcm.h"
#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/trust/device_vault.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/local_relay_names.h"

#include <QMap>
#include <QSet>

namespace brevanta::test {

// The relay's side of installation binding on the relay double, for the broker's device "dev1"
// in network "net1": logins are known by token, challenges are checked proofs away from a bind
// or a restore, and a restore answers with a login of "dev1" sealed under the result key. A test
// makes an endpoint lose its reply after it did its work, or fail outright.
class InstallationRelay
{
public:
    // What a token stands for. The public key stays empty until a bind or a restore sets it
    // together with `bound`.
    struct Login
    {
        QString device;
        bool bound = false;
        QString publicKey;
    };

    // The routes registered here capture `this`, so the object must outlive the relay's use of
    // them and must not be moved.
    InstallationRelay(RelayDouble &relay, Clock &clock, QString brokerKey)
        : m_relay(relay)
        , m_clock(clock)
        , m_brokerKey(std::move(brokerKey))
    {
        const QString root = QStringLiteral("/api/auth/installations/");
        relay.route("GET", root + "current", [this](const RelayRequest &request) { return current(request); });
        relay.route("POST", root + "challenge", [this](const RelayRequest &request) { return challenge(request); });
        relay.route("POST", root + "bind", [this](const RelayRequest &request) { return bind(request); });
        relay.route("POST", root + "restore", [this](const RelayRequest &request) { return restore(request); });
        relay.route("POST", root + "result", [this](const RelayRequest &request) { return result(request); });
        relay.route("POST", root + "ack", [this](const RelayRequest &request) {
            // Counted before the reply can be lost, so an acknowledgement that is retried after a
            // 503 counts twice.
            ++acks;
            return outcome("ack", Json::object(), bearer(request));
        });
    }

    // Logins the relay knows, by token.
    QMap<QString, Login> logins;
    // The endpoint ("bind", "restore", "ack", ...) does its work and then loses its reply (503).
    QSet<QString> losing;
    // Changes the next challenge contexts, and the next challenges as a whole.
    std::function<void(Json &)> editContext;
    // Runs after `editContext`, on the reply that already holds the context, and can change the
    // public key as well.
    std::function<void(Json &)> editChallenge;
    // Changes the next answers of `current`, and of `restore` (kept for `result` as changed).
    std::function<void(Json &)> editCurrent;
    std::function<void(Json &)> editRestore;
    // The restored login sealed by the next restore; changed by tests to make it not match.
    Json restoredLogin{{"token", "restored-token-abcdefghijkl"},
                       {"device", {{"id", "dev1"}, {"trusted", true}}},
                       {"network_id", "net1"},
                       {"username", "anna"},
                       {"identity_restored", true},
                       {"authority_changed", false}};
    // Counts restores whose proof was accepted, including those whose reply was then lost.
    int restores = 0;
    int acks = 0;

private:
    static QString bearer(const RelayRequest &request)
    {
        // Cuts the seven characters of the scheme and its space, leaving the bare token used as
        // key in `logins`.
        return QString::fromUtf8(request.header("Authorization")).mid(int(qstrlen("Bearer ")));
    }

    // A missing member or one that is no text throws, so it is meant for members the request must
    // have.
    static QString text(const Json &object, const char *key) { return QString::fromStdString(object.at(key)); }

    static QString proofHash(const Json &proof)
    {
        // Body and signature are hashed as the text `body.signature`, so a body `ab` with
        // signature `cd` is hashed as `ab.cd`. The same hash goes into the restore's reply and
        // into its additional data.
        return sha256Hex((text(proof, "body") + QLatin1Char('.') + text(proof, "signature")).toUtf8());
    }

    RelayReply outcome(const QString &endpoint, const Json &reply, const QString &)
    {
        // Called once the endpoint's work is done, so the caller sees a 503 while the relay's
        // state has already moved on.
        if (losing.contains(endpoint))
            return RelayReply::json(Json{{"detail", "Сервер недоступен"}}, 503);
        return RelayReply::json(reply);
    }

    RelayReply unknown() const { return RelayReply::json(Json{{"detail", "Сессия не найдена"}}, 401); }

    // Replies directly, without `outcome`, so naming `current` in `losing` has no effect.
    RelayReply current(const RelayRequest &request)
    {
        const QString token = bearer(request);
        if (!logins.contains(token))
            return unknown();
        // An unbound login reports an empty key, even if a key is stored with it.
        const Login login = logins.value(token);
        Json reply{{"device_id", login.device},
                   {"public_key", login.bound ? login.publicKey : QString()},
                   {"network_id", "net1"},
                   {"bound", login.bound}};
        if (editCurrent)
            editCurrent(reply);
        return RelayReply::json(reply);
    }

    RelayReply challenge(const RelayRequest &request)
    {
        const QString token = bearer(request);
        if (!logins.contains(token))
            return unknown();
        const Json body = request.json();
        // The context counts in whole seconds and expires 30 s after it was issued by the test
        // clock, so advancing the clock is enough to make it stale.
        const qint64 now = m_clock.wallMs() / 1000;
        // `device` is what the request claims, `login_device` what the token is known by; the two
        // differ when a login asks on behalf of another device.
        Json context{{"version", 1},
                     {"kind", "session"},
                     {"purpose", body.at("purpose")},
                     {"audience", m_relay.baseUrl().toString().toStdString()},
                     {"network", "net1"},
                     {"device", body.at("device_id")},
                     {"login_device", logins.value(token).device},
                     {"request_id", body.at("request_id")},
                     {"nonce", deviceRandom(32).toStdString()},
                     {"generation", 1},
                     {"result_key_hash", body.at("result_key_hash")},
                     {"issued", now},
                     {"expires", now + 30}};
        // Must come before the context is copied into the reply, or the edit would not be sent.
        if (editContext)
            editContext(context);
        // Taken from the request, not from the context, so an edited context does not change the
        // hash a later restore reports.
        m_resultKeyHashes[text(body, "request_id")] = text(body, "result_key_hash");
        Json reply{{"public_key", m_brokerKey}, {"context", context}};
        if (editChallenge)
            editChallenge(reply);
        return outcome("challenge", reply, token);
    }

    RelayReply bind(const RelayRequest &request)
    {
        const QString token = bearer(request);
        const Json body = request.json();
        // A proof that does not verify under the broker's key changes nothing: the login keeps its
        // state.
        if (!DeviceVault::verify(body.at("proof"), m_brokerKey))
            return RelayReply::json(Json{{"detail", "Подпись не принята"}}, 403);
        // Bound before the reply may be lost, so after a 503 `current` already shows the login as
        // bound.
        logins[token].bound = true;
        logins[token].publicKey = m_brokerKey;
        return outcome("bind", Json::object(), token);
    }

    RelayReply restore(const RelayRequest &request)
    {
        const QString token = bearer(request);
        const Json body = request.json();
        if (!DeviceVault::verify(body.at("proof"), m_brokerKey))
            return RelayReply::json(Json{{"detail", "Подпись не принята"}}, 403);
        ++restores;
        const QString requestId = text(body, "request_id");
        const QString hash = proofHash(body.at("proof"));
        const QByteArray key = base64UrlDecode(text(body, "result_key"));
        // The additional data joins the hash of the login's device, the request id and the proof's
        // hash with `|`. Whoever opens the result must build the same text, so a result from
        // another request or proof does not open.
        const QString context = sha256Hex(logins.value(token).device.toUtf8()) + QLatin1Char('|') + requestId
                                + QLatin1Char('|') + hash;
        const QByteArray nonce = randomBytes(12);
        const QByteArray sealed
            = nonce + aesGcmSeal(key, nonce, QByteArray::fromStdString(restoredLogin.dump()), context.toUtf8());
        // `key_hash` comes from the challenge with the same request id, and is empty when there
        // was none.
        Json reply{{"target", "dev1"},
                   {"request_hash", hash},
                   {"key_hash", m_resultKeyHashes.value(requestId)},
                   {"encrypted_result", base64UrlEncode(sealed).toStdString()}};
        if (editRestore)
            editRestore(reply);
        // Stored after the edit and before the reply can be lost: with `restore` in `losing` the
        // caller gets a 503 and can still fetch this same reply from `result`.
        m_results[requestId] = reply;
        // The restored token counts as a bound login of `dev1` from here on, whether or not its
        // reply arrives. It is read from `restoredLogin`, so a test that changes the token there
        // changes the one that is known here.
        logins[text(restoredLogin, "token")] = Login{"dev1", true, m_brokerKey};
        return outcome("restore", reply, token);
    }

    RelayReply result(const RelayRequest &request)
    {
        const QString requestId = text(request.json(), "request_id");
        // An id that no restore has answered gets a 404. A known one stays stored, so asking again
        // returns the same reply.
        if (!m_results.contains(requestId))
            return RelayReply::json(Json{{"detail", "Запрос не найден"}}, 404);
        return outcome("result", m_results.value(requestId), bearer(request));
    }

    // Held by reference, so the relay and the clock must outlive this object.
    RelayDouble &m_relay;
    Clock &m_clock;
    QString m_brokerKey;
    // Both maps are keyed by request id, and a second challenge or restore with the same id
    // replaces the entry.
    QMap<QString, QString> m_resultKeyHashes;
    QMap<QString, Json> m_results;
};

} // namespace brevanta::test
