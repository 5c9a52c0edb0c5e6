/*
 * Turns pairing links, packets and signed records from text into checked JSON, and builds the MAC
 * that binds a packet to its invitation. A link passes through its URL, its base64url data, its
 * set of fields and finally its values; the first failing stage ends it with a ValidationFailure.
 * The record readers report a wrong type as a PairingTypeFailure instead, so callers can tell a
 * damaged link from a peer with another format. Nothing here keeps state, and the current time is
 * passed in.
 */
#include "app/trust/pairing_records.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/whole_match.h"

#include <QUrl>
#include <QUrlQuery>

#include <array>

namespace brevanta {

namespace {

const QString malformedLink = QStringLiteral("Некорректный код подключения");
const QString damagedLink = QStringLiteral("Код подключения истёк или повреждён");
constexpr qsizetype maxLinkText = 8192;
// An invitation lives 10 minutes; a minute more allows for the two clocks.
constexpr std::int64_t maxLinkLifetime = 660;
constexpr std::array<std::string_view, 8> linkKeys{"version",  "id",        "secret",     "network",
                                                   "target",   "owner_key", "device_key", "expires"};

bool isIdText(const Json &value)
{
    const std::optional<QString> text = jsonAs<QString>(value);
    return text && matchesWhole(*text, QStringLiteral("[A-Za-z0-9_-]{1,100}"));
}

// Decodes the value just to measure it, then wipes the copy, since the link's secret passes
// through here as well as its public keys.
bool isKeyOf32Bytes(const Json &value)
{
    try {
        // A value that is no text reads as empty, which holds no key.
        QByteArray bytes = base64Decode(jsonAs<QString>(value).value_or(QString()));
        const bool fits = bytes.size() == 32;
        wipe(bytes);
        return fits;
    } catch (const ValidationFailure &) {
        return false;
    }
}

// Base64url with its padding optional.
QByteArray decodeLinkData(QString text)
{
    // Padding is accepted when it completes a group of four: 43 characters and one "=" make 44 and
    // lose that one, while a padded text of 43 in total is refused.
    if (text.endsWith(u'=')) {
        if (text.size() % 4 != 0)
            throw ValidationFailure(malformedLink);
        text.chop(text.endsWith(QStringLiteral("==")) ? 2 : 1);
    }
    return base64UrlDecode(text);
}

QString linkData(const QString &text)
{
    // The length is tested before the text is parsed, so oversized input costs no URL, base64 or
    // JSON work.
    if (text.size() > maxLinkText)
        throw ValidationFailure(malformedLink);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("orvendal") || url.host() != QStringLiteral("pair"))
        throw ValidationFailure(malformedLink);
    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    if (items.size() != 1 || items.front().first != QStringLiteral("data"))
        throw ValidationFailure(malformedLink);
    return items.front().second;
}

Json linkPayload(const QString &data)
{
    Json payload;
    try {
        const QByteArray bytes = decodeLinkData(data);
        payload = parseJson(bytes, std::size_t(bytes.size()));
    } catch (const ValidationFailure &) {
        throw ValidationFailure(malformedLink);
    }
    // Exactly eight members, together with the presence of the eight known names below, means that
    // no unknown field gets through.
    if (!payload.is_object() || payload.size() != linkKeys.size())
        throw ValidationFailure(malformedLink);
    for (std::string_view key : linkKeys) {
        if (!jsonMember(payload, key))
            throw ValidationFailure(malformedLink);
    }
    if (!isIdText(payload["network"]) || !isIdText(payload["target"]))
        throw ValidationFailure(malformedLink);
    return payload;
}

void checkLinkValues(const Json &link, std::int64_t now)
{
    const std::optional<std::int64_t> version = jsonAs<std::int64_t>(link["version"]);
    const std::optional<std::int64_t> expires = jsonAs<std::int64_t>(link["expires"]);
    const std::optional<QString> id = jsonAs<QString>(link["id"]);
    // The expiry must lie after now and at most 660 seconds ahead: at now 1000, the values 1001 to
    // 1660 pass, while 1000 and 1661 fail.
    const bool valid = version == 1 && expires && now < *expires && *expires <= now + maxLinkLifetime && id
                       && matchesWhole(*id, QStringLiteral("[a-f0-9]{32}")) && isKeyOf32Bytes(link["secret"])
                       && isKeyOf32Bytes(link["owner_key"]) && isKeyOf32Bytes(link["device_key"]);
    if (!valid)
        throw ValidationFailure(damagedLink);
}

} // namespace

PairingTypeFailure::PairingTypeFailure()
    : Failure(QStringLiteral("Данные подключения имеют неверный формат"))
{
}

std::int64_t unixSeconds(qint64 wallMs)
{
    // Integer division rounds toward zero, so negative times are rounded away from it by hand: -1
    // ms gives -1, -1000 gives -1 and -1001 gives -2.
    return wallMs >= 0 ? wallMs / 1000 : -((-wallMs + 999) / 1000);
}

Json parsePairingLink(const QString &text, std::int64_t now)
{
    Json link = linkPayload(linkData(text));
    checkLinkValues(link, now);
    return link;
}

QByteArray pairMac(const QString &secret, const QString &body)
{
    // The decoded key is wiped on leaving the function, also when the MAC computation throws.
    QByteArray key = base64Decode(secret);
    const WipeOnExit keyWipe(key);
    return hmacSha256(key, body.toUtf8());
}

Json pairPacket(const QString &secret, const QString &body)
{
    return Json{{"body", body}, {"mac", base64Encode(pairMac(secret, body))}};
}

Json decodeRecordBody(const Json &holder)
{
    const JsonField<QString> body = jsonField<QString>(holder, "body");
    if (!body.present())
        throw PairingTypeFailure();
    // Base64 and JSON failures pass through unchanged; just the shape of the holder and of the
    // result is judged here.
    const QByteArray bytes = base64Decode(body.value);
    Json record = parseJson(bytes, std::size_t(bytes.size()));
    if (!record.is_object())
        throw PairingTypeFailure();
    return record;
}

bool readableRecord(const Json &holder)
{
    try {
        decodeRecordBody(holder);
        return true;
    } catch (const Failure &) {
        return false;
    }
}

QString recordText(const Json &record, std::string_view key)
{
    const JsonField<QString> field = jsonField<QString>(record, key);
    if (!field.present())
        throw PairingTypeFailure();
    return field.value;
}

std::int64_t recordInteger(const Json &record, std::string_view key)
{
    const JsonField<std::int64_t> field = jsonField<std::int64_t>(record, key);
    if (!field.present())
        throw PairingTypeFailure();
    return field.value;
}

bool memberEquals(const Json &record, std::string_view key, const Json &value)
{
    // Testing presence separately keeps a missing member from matching a null value.
    const Json *member = jsonMember(record, key);
    return member && *member == value;
}

} // namespace brevanta
