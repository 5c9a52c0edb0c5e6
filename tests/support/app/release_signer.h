#pragma once

#include "app/common/json.h"

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace brevanta::test {

// A publisher of desktop releases for tests: an RSA key of `bits` (exponent 65537) made once,
// its public half as the application takes it, and manifests signed with it.
class ReleaseSigner
{
public:
    explicit ReleaseSigner(int bits = 3072);
    ~ReleaseSigner();

    // Base64 of the DER SubjectPublicKeyInfo.
    QByteArray publicKey() const;
    // The signed manifest of `payload` written compactly.
    QString manifest(const Json &payload) const;
    // A manifest carrying `payload` under the signature made over `signedBytes`.
    QString manifest(const QByteArray &payload, const QByteArray &signedBytes) const;

private:
    QByteArray sign(const QByteArray &bytes) const;

    EVP_PKEY *m_key = nullptr;
};

} // namespace brevanta::test
