#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <tuple>

#include "security/json_record.h"
#include "security/json_writer.h"
#include "security/rejected.h"
#include "security/signer.h"
#include "security/strict.h"

// Every signed record travels as a Signed: the canonical JSON of the record and its
// Ed25519 signature, both in standard base64. The signature covers the JSON bytes, never
// their base64.
namespace keystead {

struct Signed
{
    std::string body;
    std::string signature;

    static constexpr auto fields()
    {
        return std::tuple{field("body", &Signed::body), field("signature", &Signed::signature)};
    }
    bool operator==(const Signed &) const = default;
};

namespace signing {

// The signer's 32-byte public key; Rejected "invalid_signer" when there is no signer or
// its key is not 32 bytes.
Bytes SignerKey(const Signer *signer);
// Signs the JSON and checks the fresh signature against `publicKey`: Rejected
// "invalid_body" when the JSON is over 131072 bytes, "signer_failed" when signing fails
// or the signature does not verify.
Signed SignJson(const Signer &signer, ByteView publicKey, std::string_view json);
// The body bytes once they verify with the key: the codes of Decode, then "bad_signature".
Bytes VerifiedBody(const Signed &signed_, std::string_view publicKey);
// The same check for a body already decoded: the codes of Decode for the signature and the
// key, then "bad_signature".
void CheckSignature(ByteView body, std::string_view signature, std::string_view publicKey);

} // namespace signing

// Signs a record's canonical JSON with the signer. Throws Rejected "invalid_signer",
// "invalid_body" or "signer_failed".
template <class Record>
Signed SignWith(const Record &record, const Signer *signer)
{
    const Bytes publicKey = signing::SignerKey(signer);
    std::string json;
    try {
        json = Canonical(record);
    } catch (const std::exception &) {
        throw Rejected("invalid_body");
    }
    return signing::SignJson(*signer, publicKey, json);
}

// SignWith a 64-byte Ed25519 private key; a key of any other length is "invalid_signer".
template <class Record>
Signed Sign(const Record &record, ByteView privateKey)
{
    const PrivateKeySigner signer(privateKey);
    return SignWith(record, &signer);
}

// Verifies a signed record with a public key (standard base64) and reads its body
// strictly into the target. Throws Rejected with the first failing step's code.
template <class Record>
void openSigned(const Signed &signed_, std::string_view publicKey, Record &target)
{
    const Bytes body = signing::VerifiedBody(signed_, publicKey);
    Strict(AsText(body), target);
}

} // namespace keystead
