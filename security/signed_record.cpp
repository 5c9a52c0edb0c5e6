#include "security/signed_record.h"

#include "security/encoding.h"
#include "security/rejected.h"
#include "security/verified_signatures.h"

namespace keystead::signing {

namespace {

constexpr std::size_t kMaxSignedBody = 131072;

} // namespace

Bytes SignerKey(const Signer *signer)
{
    RejectUnless(signer != nullptr, "invalid_signer");
    Bytes publicKey = signer->publicKey();
    RejectUnless(publicKey.size() == kEd25519PublicKeySize, "invalid_signer");
    return publicKey;
}

Signed SignJson(const Signer &signer, ByteView publicKey, std::string_view json)
{
    RejectUnless(json.size() <= kMaxSignedBody, "invalid_body");
    Bytes signature;
    try {
        signature = signer.sign(AsBytes(json));
    } catch (const std::exception &) {
        throw Rejected("signer_failed");
    }
    RejectUnless(VerifyRemembered(publicKey, AsBytes(json), signature), "signer_failed");
    return {Encode(AsBytes(json)), Encode(signature)};
}

Bytes VerifiedBody(const Signed &signed_, std::string_view publicKey)
{
    Bytes body = Decode(signed_.body, -1);
    CheckSignature(body, signed_.signature, publicKey);
    return body;
}

void CheckSignature(ByteView body, std::string_view signature, std::string_view publicKey)
{
    const Bytes signatureBytes = Decode(signature, kEd25519SignatureSize);
    const Bytes key = Decode(publicKey, kEd25519PublicKeySize);
    RejectUnless(VerifyRemembered(key, body, signatureBytes), "bad_signature");
}

} // namespace keystead::signing
