#include "app/common/ed25519.h"

#include "app/common/base64.h"
#include "app/common/failures.h"
#include "app/common/openssl_bytes.h"

#include <openssl/evp.h>

#include <memory>

namespace brevanta {

namespace {

constexpr qsizetype ed25519KeySize = 32;
constexpr qsizetype signatureSize = 64;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// OpenSSL keeps its copy of the seed in memory it wipes when the key is freed.
Key privateKey(QByteArrayView seed)
{
    if (seed.size() != ed25519KeySize)
        throw ValidationFailure(QStringLiteral("Некорректный ключ подписи"));
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, opensslBytes(seed), ed25519KeySize), &EVP_PKEY_free);
    if (!key)
        throw Failure(QStringLiteral("Не удалось создать ключ Ed25519"));
    return key;
}

} // namespace

QByteArray ed25519PublicKey(QByteArrayView seed)
{
    Key key = privateKey(seed);
    QByteArray publicKey(ed25519KeySize, Qt::Uninitialized);
    std::size_t length = ed25519KeySize;
    if (EVP_PKEY_get_raw_public_key(key.get(), opensslBytes(publicKey), &length) != 1
        || length != ed25519KeySize)
        throw Failure(QStringLiteral("Не удалось получить открытый ключ Ed25519"));
    return publicKey;
}

QByteArray ed25519Sign(QByteArrayView seed, QByteArrayView message)
{
    Key key = privateKey(seed);
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray signature(signatureSize, Qt::Uninitialized);
    std::size_t length = signatureSize;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), opensslBytes(signature), &length,
                          opensslBytes(message), std::size_t(message.size())) != 1
        || length != signatureSize)
        throw Failure(QStringLiteral("Не удалось подписать данные"));
    return signature;
}

bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature) noexcept
{
    if (publicKey.size() != ed25519KeySize || signature.size() != signatureSize)
        return false;
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, opensslBytes(publicKey), ed25519KeySize), &EVP_PKEY_free);
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), opensslBytes(signature), signatureSize, opensslBytes(message),
                            std::size_t(message.size())) == 1;
}

bool isPublicKeyText(QStringView text)
{
    try {
        return base64Decode(text).size() == 32;
    } catch (const ValidationFailure &) {
        return false;
    }
}

} // namespace brevanta
