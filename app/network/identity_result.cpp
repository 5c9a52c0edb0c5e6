/*
 * Turns the relay's sealed login result into a JSON object: both texts are decoded, the sizes
 * checked, the bytes opened and the plaintext parsed. Undecodable text, wrong sizes and a
 * plaintext that is not an object fail with the same message.
 */
#include "app/network/identity_result.h"

#include "app/common/aes_gcm.h"
#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/failures.h"

namespace brevanta {

namespace {

constexpr qsizetype nonceSize = 12;
constexpr qsizetype tagSize = 16;
constexpr qsizetype sealedCap = 65536;

const QString badResult = QStringLiteral("Некорректный результат входа");

QByteArray base64UrlAnyPadding(QString text)
{
    // Padding is stripped first, so padded and unpadded text reach the decoder in one form.
    while (text.endsWith(u'='))
        text.chop(1);
    try {
        return base64UrlDecode(text);
    } catch (const ValidationFailure &) {
        throw ValidationFailure(badResult);
    }
}

} // namespace

JsonObject decryptIdentityResult(const QString &sealed, const QString &key, const QString &context)
{
    QByteArray keyBytes = base64UrlAnyPadding(key);
    const WipeOnExit keyWipe(keyBytes);
    const QByteArray sealedBytes = base64UrlAnyPadding(sealed);
    // At least 12 + 16 = 28 bytes are needed, which is an empty ciphertext; first and sliced below
    // rely on this check for their range.
    if (keyBytes.size() != 32 || sealedBytes.size() < nonceSize + tagSize || sealedBytes.size() > sealedCap)
        throw ValidationFailure(badResult);
    QByteArray plain = aesGcmOpen(keyBytes, sealedBytes.first(nonceSize), sealedBytes.sliced(nonceSize), context.toUtf8());
    const WipeOnExit plainWipe(plain);
    Json result = parseJson(plain, std::size_t(plain.size()));
    if (!result.is_object())
        throw ValidationFailure(badResult);
    return std::move(result.get_ref<JsonObject &>());
}

} // namespace brevanta
