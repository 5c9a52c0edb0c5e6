#pragma once

#include "app/common/failures.h"
#include "app/common/json.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string_view>

namespace brevanta {

// A value of a pairing record that is not of the type its check reads. It is not a
// ValidationFailure: the record came from a peer that speaks another format.
class PairingTypeFailure : public Failure
{
public:
    PairingTypeFailure();
};

// Unix seconds, rounded down.
std::int64_t unixSeconds(qint64 wallMs);

// The eight fields of a pasted pairing link "orvendal://pair?data=...", checked as far as the
// link alone allows: its form, the ids and keys, and an expiry within the next 11 minutes.
Json parsePairingLink(const QString &text, std::int64_t now);

// A pairing packet {body, mac}: the MAC is HMAC-SHA256 over the body's base64 text, keyed
// with the 32 bytes the invitation secret (standard base64) decodes to.
Json pairPacket(const QString &secret, const QString &body);
QByteArray pairMac(const QString &secret, const QString &body);

// The JSON object that the standard base64 `body` of a packet or signed record carries.
// Malformed base64, UTF-8 or JSON fail with a ValidationFailure; a holder without a text body,
// or a body that is not an object, with a PairingTypeFailure.
Json decodeRecordBody(const Json &holder);
// Whether decodeRecordBody reads `holder`.
bool readableRecord(const Json &holder);

// The member `key` of a record read as text or an integer; a missing or differently typed
// member fails with a PairingTypeFailure.
QString recordText(const Json &record, std::string_view key);
std::int64_t recordInteger(const Json &record, std::string_view key);

// Whether `record` holds `key` and it equals `value` (a missing member never does).
bool memberEquals(const Json &record, std::string_view key, const Json &value);

} // namespace brevanta
