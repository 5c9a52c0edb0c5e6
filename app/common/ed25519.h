#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

namespace brevanta {

// Ed25519 (RFC 8032, pure) from a 32-byte seed. A seed of another length fails with a
// ValidationFailure.
QByteArray ed25519PublicKey(QByteArrayView seed);
QByteArray ed25519Sign(QByteArrayView seed, QByteArrayView message);

// True only for a valid 64-byte signature of `message` under a 32-byte public key; any bad
// input gives false.
bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature) noexcept;

// Whether `text` is a public key as devices exchange it: standard base64 of 32 bytes.
bool isPublicKeyText(QStringView text);

} // namespace brevanta
