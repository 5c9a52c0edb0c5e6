#pragma once

#include "app/common/json.h"

#include <QString>

namespace brevanta {

// Opens a login result the relay sealed for this device: `sealed` and `key` are base64url
// (padded or not), the sealed bytes a 12-byte nonce, the AES-256-GCM ciphertext and its 16-byte
// tag, authenticated with the UTF-8 of `context`. The plaintext must be a JSON object.
JsonObject decryptIdentityResult(const QString &sealed, const QString &key, const QString &context);

} // namespace brevanta
