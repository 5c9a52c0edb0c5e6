#include "tests/support/app/release_signer.h"

#include "app/common/base64.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace brevanta::test {

ReleaseSigner::ReleaseSigner(int bits)
    : m_key(EVP_RSA_gen(unsigned(bits)))
{
    if (!m_key)
        throw std::runtime_error("RSA key generation failed");
}

ReleaseSigner::~ReleaseSigner()
{
    EVP_PKEY_free(m_key);
}

QByteArray ReleaseSigner::publicKey() const
{
    const int length = i2d_PUBKEY(m_key, nullptr);
    QByteArray der(length, Qt::Uninitialized);
    auto *cursor = reinterpret_cast<unsigned char *>(der.data());
    i2d_PUBKEY(m_key, &cursor);
    return der.toBase64();
}

QString ReleaseSigner::manifest(const Json &payload) const
{
    const QByteArray bytes = QByteArray::fromStdString(payload.dump());
    return manifest(bytes, bytes);
}

QString ReleaseSigner::manifest(const QByteArray &payload, const QByteArray &signedBytes) const
{
    const Json manifest{{"payload", base64Encode(payload).toStdString()},
                        {"signature", base64Encode(sign(signedBytes)).toStdString()}};
    return QString::fromStdString(manifest.dump());
}

QByteArray ReleaseSigner::sign(const QByteArray &bytes) const
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    EVP_PKEY_CTX *keyContext = nullptr;
    std::size_t length = 0;
    QByteArray signature;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (EVP_DigestSignInit(context, &keyContext, EVP_sha256(), nullptr, m_key) == 1
        && EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) == 1
        && EVP_DigestSign(context, nullptr, &length, data, std::size_t(bytes.size())) == 1) {
        signature.resize(qsizetype(length));
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length, data,
                           std::size_t(bytes.size()))
            != 1)
            signature.clear();
    }
    EVP_MD_CTX_free(context);
    if (signature.isEmpty())
        throw std::runtime_error("RSA signing failed");
    return signature;
}

} // namespace brevanta::test
