#pragma once

#include <memory>
#include <optional>

#include "security/bytes.h"
#include "security/secret.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace keystead {

constexpr std::size_t kEd25519SeedSize = 32;
constexpr std::size_t kEd25519PublicKeySize = 32;
constexpr std::size_t kEd25519PrivateKeySize = 64;
constexpr std::size_t kEd25519SignatureSize = 64;

// An Ed25519 key pair (pure Ed25519, RFC 8032). The private key form is the 32-byte seed
// followed by the 32-byte public key.
class Ed25519Key
{
public:
    // Throws std::invalid_argument unless the seed is 32 bytes.
    static Ed25519Key FromSeed(ByteView seed);
    // Nothing when the key is not 64 bytes or its second half is not the public key of its
    // first half; the caller decides the refusal code.
    static std::optional<Ed25519Key> FromPrivateKey(ByteView privateKey);

    const Bytes &publicKey() const { return m_public; }
    SecretBytes privateKey() const;
    Bytes sign(ByteView message) const;

private:
    struct KeyFree
    {
        void operator()(EVP_PKEY *key) const;
    };
    struct ContextFree
    {
        void operator()(EVP_MD_CTX *context) const;
    };

    explicit Ed25519Key(std::unique_ptr<EVP_PKEY, KeyFree> key);

    std::unique_ptr<EVP_PKEY, KeyFree> m_key;
    // Set up for signing once: each signature starts from a copy, which spares the
    // library's look-up of the algorithm.
    std::unique_ptr<EVP_MD_CTX, ContextFree> m_signing;
    Bytes m_public;
};

// False for a public key or signature of the wrong length, an invalid key, or a signature
// that does not verify.
bool Ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

} // namespace keystead
