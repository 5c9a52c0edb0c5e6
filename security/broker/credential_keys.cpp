#include "security/broker/credential_keys.h"

#include "security/ed25519.h"
#include "security/encoding.h"
#include "security/rejected.h"

namespace keystead {

SecretBytes OwnerPrivateKey(const Credentials &credentials)
{
    return DecodeSecret(credentials.owner, kEd25519PrivateKeySize);
}

SecretBytes DevicePrivateKey(const Credentials &credentials)
{
    return DecodeSecret(credentials.device, kEd25519PrivateKeySize);
}

bool IsOwnerOf(const SecretBytes &privateKey, const std::string &ownerKey)
{
    const ByteView publicHalf = privateKey.view().subspan(kEd25519SeedSize);
    return Encode(publicHalf) == ownerKey;
}

bool HoldsOwnerKey(const Credentials &credentials, const std::string &ownerKey)
{
    try {
        return IsOwnerOf(OwnerPrivateKey(credentials), ownerKey);
    } catch (const Rejected &) {
        return false;
    }
}

} // namespace keystead
