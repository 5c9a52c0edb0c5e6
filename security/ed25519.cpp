#include "security/ed25519.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include <openssl/evp.h>

#include "security/crypto.h"

namespace keystead {

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext digestContext()
{
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context)
        throw std::runtime_error("EVP_MD_CTX_new");
    return context;
}

// The contexts that check signatures, set up once per public key: the broker checks a handful
// of keys over and over, and setting one up costs the library a look-up of the algorithm
// and a key object. Each check works on a copy.
class Verifiers
{
public:
    // False when no context can be set up for the key.
    bool copyInto(ByteView publicKey, EVP_MD_CTX *out)
    {
        const std::lock_guard lock(m_mutex);
        auto found = m_contexts.find(Bytes(publicKey.begin(), publicKey.end()));
        if (found == m_contexts.end()) {
            DigestContext context = prepared(publicKey);
            if (!context)
                return false;
            if (m_contexts.size() >= kKept)
                m_contexts.clear();
            found = m_contexts.emplace(Bytes(publicKey.begin(), publicKey.end()), std::move(context)).first;
        }
        return EVP_MD_CTX_copy_ex(out, found->second.get()) == 1;
    }

private:
    static constexpr std::size_t kKept = 16;

    static DigestContext prepared(ByteView publicKey)
    {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
            &EVP_PKEY_free);
        DigestContext context = digestContext();
        if (!key || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
            return DigestContext(nullptr, &EVP_MD_CTX_free);
        return context;
    }

    std::mutex m_mutex;
    std::map<Bytes, DigestContext> m_contexts;
};

// Never destroyed: the library frees its own state at exit, possibly before this would.
Verifiers &verifiers()
{
    static Verifiers *const instance = new Verifiers;
    return *instance;
}

} // namespace

void Ed25519Key::KeyFree::operator()(EVP_PKEY *key) const
{
    EVP_PKEY_free(key);
}

void Ed25519Key::ContextFree::operator()(EVP_MD_CTX *context) const
{
    EVP_MD_CTX_free(context);
}

Ed25519Key::Ed25519Key(std::unique_ptr<EVP_PKEY, KeyFree> key)
    : m_key(std::move(key)), m_signing(EVP_MD_CTX_new()), m_public(kEd25519PublicKeySize)
{
    std::size_t size = m_public.size();
    if (EVP_PKEY_get_raw_public_key(m_key.get(), m_public.data(), &size) != 1 || size != kEd25519PublicKeySize)
        throw std::runtime_error("EVP_PKEY_get_raw_public_key");
    if (!m_signing || EVP_DigestSignInit(m_signing.get(), nullptr, nullptr, nullptr, m_key.get()) != 1)
        throw std::runtime_error("EVP_DigestSignInit");
}

Ed25519Key Ed25519Key::FromSeed(ByteView seed)
{
    if (seed.size() != kEd25519SeedSize)
        throw std::invalid_argument("an Ed25519 seed is 32 bytes");
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key)
        throw std::runtime_error("EVP_PKEY_new_raw_private_key");
    return Ed25519Key(std::move(key));
}

std::optional<Ed25519Key> Ed25519Key::FromPrivateKey(ByteView privateKey)
{
    if (privateKey.size() != kEd25519PrivateKeySize)
        return std::nullopt;
    Ed25519Key key = FromSeed(privateKey.first(kEd25519SeedSize));
    if (!ConstantTimeEqual(key.m_public, privateKey.last(kEd25519PublicKeySize)))
        return std::nullopt;
    return key;
}

SecretBytes Ed25519Key::privateKey() const
{
    SecretBytes out(kEd25519PrivateKeySize);
    std::size_t size = kEd25519SeedSize;
    if (EVP_PKEY_get_raw_private_key(m_key.get(), out.data(), &size) != 1 || size != kEd25519SeedSize)
        throw std::runtime_error("EVP_PKEY_get_raw_private_key");
    std::copy(m_public.begin(), m_public.end(), out.data() + kEd25519SeedSize);
    return out;
}

Bytes Ed25519Key::sign(ByteView message) const
{
    DigestContext context = digestContext();
    Bytes signature(kEd25519SignatureSize);
    std::size_t size = signature.size();
    if (EVP_MD_CTX_copy_ex(context.get(), m_signing.get()) != 1
        || EVP_DigestSign(context.get(), signature.data(), &size, NonNullData(message), message.size()) != 1
        || size != kEd25519SignatureSize)
        throw std::runtime_error("Ed25519 signing failed");
    return signature;
}

bool Ed25519Verify(ByteView publicKey, ByteView message, ByteView signature)
{
    if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize)
        return false;
    DigestContext context = digestContext();
    return verifiers().copyInto(publicKey, context.get())
        && EVP_DigestVerify(context.get(), signature.data(), signature.size(), NonNullData(message), message.size()) == 1;
}

} // namespace keystead
