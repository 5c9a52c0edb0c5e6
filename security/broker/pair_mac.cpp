#include "security/broker/pair_mac.h"

#include "security/crypto.h"
#include "security/encoding.h"

namespace keystead {

namespace {

constexpr std::size_t kPairSecretSize = 32;

} // namespace

std::string pairMAC(std::string_view secret, std::string_view body)
{
    const SecretBytes key = DecodeSecret(secret, kPairSecretSize);
    return Encode(HmacSha256(key.view(), AsBytes(body)));
}

} // namespace keystead
