#include "app/studio/updates/desktop_release.h"

#include "app/common/base64.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/openssl_bytes.h"
#include "app/common/toolkit_errors.h"
#include "app/host/desktop_version.h"

#include <QRegularExpression>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace brevanta {

namespace {

constexpr qsizetype manifestLimit = 2'097'152;
constexpr std::int64_t archiveLimit = 314'572'800;
constexpr std::int64_t packageLimit = 734'003'200;
constexpr qsizetype fileLimit = 4000;
constexpr qsizetype pathLimit = 240;

const QString tooLargeText = QStringLiteral("Слишком большой манифест");
const QString signatureText = QStringLiteral("Подпись обновления не подтверждена");
const QString incompatibleText = QStringLiteral("Обновление несовместимо или срок публикации истёк");
const QString fileCountText = QStringLiteral("Неверный состав обновления");
const QString unsafeText = QStringLiteral("Небезопасный состав обновления");
const QString incompleteText = QStringLiteral("Неполный пакет приложения");

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Number = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

const QRegularExpression &versionPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("\\d+\\.\\d+\\.\\d+")));
    return pattern;
}

bool isDigest(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    return pattern.match(text).hasMatch();
}

// A value that must hold one JSON type, else a type failure.
template <typename T>
T typed(const Json &object, std::string_view key)
{
    const Json *member = jsonMember(object, key);
    std::optional<T> value = member ? jsonAs<T>(*member) : std::nullopt;
    if (!value)
        throw Failure(QStringLiteral("Неверный тип поля «%1» в манифесте обновления").arg(QLatin1String(key)));
    return *value;
}

// Only a 3072-bit RSA key with exponent 65537 is the publisher's.
Key publisherRsaKey(QByteArrayView encoded)
{
    Key none(nullptr, &EVP_PKEY_free);
    const QByteArray der = QByteArray::fromBase64(encoded.toByteArray());
    if (der.isEmpty())
        return none;
    const unsigned char *cursor = opensslBytes(der);
    Key key(d2i_PUBKEY(nullptr, &cursor, der.size()), &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) != 3072)
        return none;
    BIGNUM *exponent = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &exponent) != 1)
        return none;
    const Number owned(exponent, &BN_free);
    return BN_is_word(exponent, RSA_F4) ? std::move(key) : std::move(none);
}

bool signatureHolds(QByteArrayView publisherKey, const QByteArray &payload, const QByteArray &signature)
{
    const Key key = publisherRsaKey(publisherKey);
    if (!key)
        return false;
    const DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_PKEY_CTX *keyContext = nullptr;
    return context && EVP_DigestVerifyInit(context.get(), &keyContext, EVP_sha256(), nullptr, key.get()) == 1
           && EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) == 1
           && EVP_DigestVerify(context.get(), opensslBytes(signature), std::size_t(signature.size()), opensslBytes(payload),
                               std::size_t(payload.size()))
                  == 1;
}

bool addressHolds(const QUrl &url, const QUrl &base, const QString &digest)
{
    const QString path = base.path(QUrl::FullyEncoded) + QStringLiteral("api/desktop-updates/artifacts/") + digest
                         + QStringLiteral(".zip");
    return url.scheme() == base.scheme() && url.host() == base.host() && url.port(443) == base.port(443)
           && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment() && url.path(QUrl::FullyEncoded) == path;
}

void checkPayload(const Json &payload, const QUrl &base, const QDateTime &now, const QString &role)
{
    const auto refuse = [] { throw ValidationFailure(incompatibleText); };
    if (jsonMemberAs<std::int64_t>(payload, "schema") != 1 || jsonMemberAs<QString>(payload, "platform") != QStringLiteral("linux")
        || jsonMemberAs<QString>(payload, "arch") != QStringLiteral("x64") || jsonMemberAs<QString>(payload, "role") != role)
        refuse();
    const std::optional<std::int64_t> build = jsonMemberAs<std::int64_t>(payload, "build");
    const std::optional<std::int64_t> minBuild = jsonMemberAs<std::int64_t>(payload, "min_build");
    const std::optional<std::int64_t> expires = jsonMemberAs<std::int64_t>(payload, "expires");
    if (!build || !minBuild || !expires)
        refuse();
    if (*build < desktopBuild || *minBuild > desktopBuild || now.toSecsSinceEpoch() >= *expires)
        refuse();
    const QString digest = typed<QString>(payload, "sha256");
    if (!versionPattern().match(typed<QString>(payload, "version")).hasMatch() || !isDigest(digest))
        refuse();
    const std::int64_t size = typed<std::int64_t>(payload, "size");
    if (size < 1 || size > archiveLimit || base.scheme() != u"https")
        refuse();
    const QUrl url(typed<QString>(payload, "url"), QUrl::StrictMode);
    if (!url.isValid())
        throw ValidationFailure(unparsableAddressText);
    if (!addressHolds(url, base, digest))
        refuse();
}

void checkFiles(const Json &payload)
{
    const Json *listed = jsonMember(payload, "files");
    if (!listed || !listed->is_object())
        throw Failure(QStringLiteral("Неверный тип поля «files» в манифесте обновления"));
    const JsonObject &files = listed->get_ref<const JsonObject &>();
    if (files.empty() || files.size() > std::size_t(fileLimit))
        throw ValidationFailure(fileCountText);
    std::int64_t total = 0;
    bool over = false;
    for (const auto &[path, entry] : files) {
        if (!entry.is_object())
            throw Failure(QStringLiteral("Неверный тип файла «%1» в манифесте обновления").arg(QString::fromStdString(path)));
        const std::optional<std::int64_t> size = jsonMemberAs<std::int64_t>(entry, "size");
        const std::optional<QString> digest = jsonMemberTextForm(entry, "sha256");
        if (!safeUpdatePath(QString::fromStdString(path)) || !size || *size < 0 || !digest || !isDigest(*digest))
            throw ValidationFailure(unsafeText);
        // Kept below the limit, so that thousands of large entries cannot overflow the sum.
        over = over || *size > packageLimit - total;
        if (!over)
            total += *size;
    }
    if (over || files.count("brevanta") == 0)
        throw ValidationFailure(incompleteText);
}

} // namespace

DesktopRelease::DesktopRelease(Json payload)
    : m_payload(std::move(payload))
{
}

std::int64_t DesktopRelease::build() const
{
    return m_payload.at("build").get<std::int64_t>();
}

QString DesktopRelease::version() const
{
    return jsonMemberText(m_payload, "version");
}

QString DesktopRelease::sha() const
{
    return jsonMemberText(m_payload, "sha256");
}

std::int64_t DesktopRelease::size() const
{
    return m_payload.at("size").get<std::int64_t>();
}

QUrl DesktopRelease::url() const
{
    return QUrl(jsonMemberText(m_payload, "url"), QUrl::StrictMode);
}

QByteArrayView desktopPublisherKey()
{
    return QByteArrayView(BREVANTA_DESKTOP_PUBLISHER_KEY);
}

DesktopRelease verifyDesktopRelease(const QString &manifest, const QUrl &base, const QDateTime &now, const QString &role,
                                    QByteArrayView publisherKey)
{
    if (manifest.size() > manifestLimit)
        throw ValidationFailure(tooLargeText);
    const QByteArray text = manifest.toUtf8();
    const Json signedManifest = parseJson(text, std::size_t(text.size()));
    if (!signedManifest.is_object())
        throw Failure(QStringLiteral("Манифест обновления не является объектом JSON"));
    const QByteArray payloadBytes = base64Decode(typed<QString>(signedManifest, "payload"));
    const QByteArray signature = base64Decode(typed<QString>(signedManifest, "signature"));
    if (!signatureHolds(publisherKey, payloadBytes, signature))
        throw ValidationFailure(signatureText);
    return readReleasePayload(payloadBytes, base, now, role);
}

DesktopRelease readReleasePayload(const QByteArray &payloadBytes, const QUrl &base, const QDateTime &now, const QString &role)
{
    Json payload = parseJson(payloadBytes, std::size_t(payloadBytes.size()));
    if (!payload.is_object())
        throw Failure(QStringLiteral("Содержимое манифеста обновления не является объектом JSON"));
    checkPayload(payload, base, now, role);
    checkFiles(payload);
    return DesktopRelease(std::move(payload));
}

bool safeUpdatePath(const QString &path)
{
    if (path.isEmpty() || path.size() > pathLimit)
        return false;
    for (const QChar character : path) {
        if (character == u'\\' || character == u':' || character.unicode() < 0x20)
            return false;
    }
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    }
    static const QStringList exact{QStringLiteral("brevanta"),         QStringLiteral("kelvaro_network.exe"),
                                   QStringLiteral("data/icudtl.dat"),  QStringLiteral("data/app.so"),
                                   QStringLiteral("data/windows-device-runtime.json"), QStringLiteral("data/rado-client.flag")};
    if (exact.contains(path))
        return true;
    if (path.startsWith(u"lib/") || path.startsWith(u"data/flutter_assets/"))
        return true;
    return segments.size() == 1 && path.endsWith(u".dll");
}

} // namespace brevanta
