#pragma once

#include <string>

#include "security/broker/credentials.h"
#include "security/secret.h"

namespace keystead {

// The private keys of credentials.json, 64 bytes each, wiped when the result goes away;
// throw the codes of Decode.
SecretBytes OwnerPrivateKey(const Credentials &credentials);
SecretBytes DevicePrivateKey(const Credentials &credentials);

// Whether the private key's public half (its last 32 bytes) is the owner key `ownerKey`
// (standard base64) of a network: only then does this computer own that network.
bool IsOwnerOf(const SecretBytes &privateKey, const std::string &ownerKey);

// OwnerPrivateKey and IsOwnerOf in one: false also when the key does not decode.
bool HoldsOwnerKey(const Credentials &credentials, const std::string &ownerKey);

} // namespace keystead
