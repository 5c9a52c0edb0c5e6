/*
 * Gives remote wake the two materials of its identifiers: a repeatable digest and a random nonce,
 * both in hex.
 */
#include "app/wake/wake_digest.h"

#include "app/common/crypto.h"

namespace brevanta {

QString wakeDigest(const Json &value)
{
    const std::string text = plainJson(value);
    return sha256Hex(QByteArrayView(text.data(), qsizetype(text.size())));
}

QString wakeNonce()
{
    return QString::fromLatin1(randomBytes(24).toHex());
}

} // namespace brevanta
