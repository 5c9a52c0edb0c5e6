#pragma once

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/common/json.h"
#include "app/trust/pairing_records.h"

#include <QString>

#include <cstdint>
#include <string>

namespace brevanta::test {

// A pairing link as the computer shows it, made from a payload's JSON text.
inline QString pairingLinkText(const std::string &payloadJson)
{
    return QStringLiteral("orvendal://pair?data=") + base64UrlEncode(QByteArray::fromStdString(payloadJson));
}

// A computer of network "net1" with its owner's key that invites a control and answers its pair
// request the way its broker would, with the owner's signature and the invitation's MAC.
struct InvitingComputer
{
    QByteArray ownerSeed = randomBytes(32);
    QByteArray deviceSeed = randomBytes(32);
    QString secret = base64Encode(randomBytes(32));
    QString id = QString::fromLatin1(randomBytes(16).toHex());
    QString network = QStringLiteral("net1");
    QString target = QStringLiteral("dev1");

    QString ownerKey() const { return base64Encode(ed25519PublicKey(ownerSeed)); }
    QString deviceKey() const { return base64Encode(ed25519PublicKey(deviceSeed)); }

    Json linkFields(std::int64_t expires) const
    {
        return Json{{"version", 1},         {"id", id},
                    {"secret", secret},     {"network", network},
                    {"target", target},     {"owner_key", ownerKey()},
                    {"device_key", deviceKey()}, {"expires", expires}};
    }
    QString link(std::int64_t expires) const { return pairingLinkText(plainJson(linkFields(expires))); }

    static Json signedBy(const QByteArray &seed, const Json &record)
    {
        const QByteArray body = QByteArray::fromStdString(goJson(record));
        return Json{{"body", base64Encode(body)}, {"signature", base64Encode(ed25519Sign(seed, body))}};
    }

    // The grant body the owner signs for `peer`, valid from `now` for a day.
    Json grantBody(const QString &peer, const QString &subjectKey, std::int64_t revision, std::int64_t now) const
    {
        return Json{{"version", 1},
                    {"kind", "grant"},
                    {"network", network},
                    {"id", "grant-" + peer.toStdString()},
                    {"revision", revision},
                    {"subject", peer},
                    {"subject_key", subjectKey},
                    {"target", target},
                    {"actions", {"agent.turn.start", "agent.turn.stop"}},
                    {"resources", {"ai-workspace"}},
                    {"not_before", now},
                    {"expires", now + 86400}};
    }

    // The response body for the request of `peer` with key `publicKey`, carrying `grant`.
    Json responseBody(const QString &peer, const QString &publicKey, const Json &grant) const
    {
        return Json{{"version", 1},         {"kind", "pair-response"}, {"invitation", id},
                    {"network", network},   {"target", target},        {"peer", peer},
                    {"public_key", publicKey}, {"owner_key", ownerKey()}, {"device_key", deviceKey()},
                    {"grant", signedBy(ownerSeed, grant)}};
    }

    Json packet(const Json &body) const
    {
        return pairPacket(secret, base64Encode(QByteArray::fromStdString(goJson(body))));
    }

    // The whole answer to a pair request packet, with a grant of `revision`.
    Json answer(const Json &requestPacket, std::int64_t revision, std::int64_t now) const
    {
        const Json request = decodeRecordBody(requestPacket);
        const QString peer = request.at("peer").get<QString>();
        const QString key = request.at("public_key").get<QString>();
        return packet(responseBody(peer, key, grantBody(peer, key, revision, now)));
    }
};

} // namespace brevanta::test
