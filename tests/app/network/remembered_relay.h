#pragma once

#include "app/common/aes_gcm.h"
#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/trust/device_vault.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/local_relay_names.h"

#include <QMap>

namespace brevanta::test {

// The relay's side of remembered sessions on the relay double: challenges for device "dev1" in
// network "net1", proofs checked against the key the begin named, results sealed under the
// result key. A test scripts a failing status per endpoint and whether a lost finish was
// committed.
class RememberedRelay
{
public:
    RememberedRelay(RelayDouble &relay, Clock &clock)
        : m_relay(relay)
        , m_clock(clock)
    {
        const QString root = QStringLiteral("/api/auth/remembered/");
        relay.route("POST", root + "*/begin", [this](const RelayRequest &request) { return begin(request); });
        relay.route("POST", root + "finish", [this](const RelayRequest &request) { return finish(request); });
        relay.route("POST", root + "result", [this](const RelayRequest &request) { return result(request); });
        relay.route("POST", root + "recover", [this](const RelayRequest &request) { return recover(request); });
        relay.route("POST", root + "ack", [this](const RelayRequest &) { return scripted("ack", Json::object()); });
    }

    // Answers `endpoint` ("begin", "finish", "result", "ack") with `status` from now on; 0 lifts it.
    void fail(const QString &endpoint, int status) { m_failing[endpoint] = status; }
    // A finish answered with a failure still commits the session unless this is false.
    bool commitFailedFinish = true;
    // Changes the next challenges, e.g. to move `issued`, and the next begin replies that carry them.
    std::function<void(Json &)> editChallenge;
    std::function<void(Json &)> editBegin;
    // Changes the next sessions before they are sealed, and the finish replies that carry them.
    std::function<void(Json &)> editSession;
    std::function<void(Json &)> editFinish;
    // Changes the next answers that a lost finish was not committed.
    std::function<void(Json &)> editNotCommitted;
    int accessSeconds = 3600;
    // Challenges are answered this long after the begin arrived, on the relay's clock.
    std::chrono::milliseconds beginDelay{0};
    int begins = 0;
    int sessions = 0;

    static Json sessionFor(const QString &token, qint64 accessExpires)
    {
        return Json{{"token", token},
                    {"refresh_token", "refresh-" + token.toStdString()},
                    {"device", {{"id", "dev1"}, {"trusted", true}}},
                    {"network_id", "net1"},
                    {"username", "anna"},
                    {"remembered", true},
                    {"authority_changed", false},
                    {"access_expires", accessExpires}};
    }

private:
    qint64 now() const { return m_clock.wallMs() / 1000; }

    static QString proofHash(const Json &proof)
    {
        return sha256Hex((QString::fromStdString(proof.at("body")) + QLatin1Char('.')
                          + QString::fromStdString(proof.at("signature")))
                             .toUtf8());
    }

    RelayReply scripted(const QString &endpoint, const Json &reply) const
    {
        const int status = m_failing.value(endpoint);
        return status ? RelayReply::json(Json{{"detail", "отказ"}}, status) : RelayReply::json(reply);
    }

    RelayReply begin(const RelayRequest &request)
    {
        const Json body = request.json();
        m_keys[QString::fromStdString(body.at("request_id"))] = QString::fromStdString(body.at("public_key"));
        Json challenge{{"version", 1},
                       {"kind", "remembered-session"},
                       {"purpose", request.captures.value(0).toStdString()},
                       {"audience", m_relay.baseUrl().toString().toStdString()},
                       {"network", "net1"},
                       {"device", "dev1"},
                       {"request_id", body.at("request_id")},
                       {"public_key", body.at("public_key")},
                       {"nonce", deviceRandom(32).toStdString()},
                       {"generation", 0},
                       {"result_key_hash", body.at("result_key_hash")},
                       {"issued", now()},
                       {"expires", now() + 30}};
        if (editChallenge)
            editChallenge(challenge);
        ++begins;
        Json begun{{"context", challenge}};
        if (editBegin)
            editBegin(begun);
        RelayReply reply = scripted("begin", begun);
        reply.delay = beginDelay;
        return reply;
    }

    RelayReply finish(const RelayRequest &request)
    {
        const Json body = request.json();
        const QString requestId = QString::fromStdString(body.at("request_id"));
        const Json proof = body.at("proof");
        if (!DeviceVault::verify(proof, m_keys.value(requestId)))
            return RelayReply::json(Json{{"detail", "bad proof"}}, 403);
        const QString hash = proofHash(proof);
        Json session = sessionFor(QStringLiteral("token-%1-abcdefghijklmnop").arg(++sessions), now() + accessSeconds);
        if (editSession)
            editSession(session);
        const QByteArray key = base64UrlDecode(QString::fromStdString(body.at("result_key")));
        const QByteArray nonce = randomBytes(12);
        const QByteArray sealed = nonce
                                  + aesGcmSeal(key, nonce, QByteArray::fromStdString(session.dump()),
                                               (requestId + QLatin1Char('|') + hash).toUtf8());
        Json reply{{"device_id", "dev1"}, {"proof_hash", hash}, {"encrypted_result", base64UrlEncode(sealed).toStdString()}};
        if (editFinish)
            editFinish(reply);
        if (!m_failing.value("finish") || commitFailedFinish)
            m_committed[requestId] = reply;
        return scripted("finish", reply);
    }

    RelayReply result(const RelayRequest &request)
    {
        const QString requestId = QString::fromStdString(request.json().at("request_id"));
        if (!m_committed.contains(requestId))
            return RelayReply::json(Json{{"detail", "unknown"}}, 404);
        return scripted("result", m_committed.value(requestId));
    }

    RelayReply recover(const RelayRequest &request)
    {
        const Json body = request.json();
        const QString requestId = QString::fromStdString(body.at("request_id"));
        if (m_committed.contains(requestId)) {
            Json reply = m_committed.value(requestId);
            reply["phase"] = "committed";
            return RelayReply::json(reply);
        }
        const Json proof = body.at("proof");
        const QString hash = proofHash(proof);
        Json reply{{"phase", "not_committed"}, {"request_id", body.at("request_id")}, {"device_id", "dev1"}, {"proof_hash", hash}};
        if (editNotCommitted)
            editNotCommitted(reply);
        return RelayReply::json(reply);
    }

    RelayDouble &m_relay;
    Clock &m_clock;
    QMap<QString, int> m_failing;
    QMap<QString, QString> m_keys;
    QMap<QString, Json> m_committed;
};

} // namespace brevanta::test
