#include "security/crypto.h"

#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace keystead {

namespace {

int length(ByteView bytes)
{
    if (bytes.size() > INT_MAX)
        throw std::invalid_argument("input too long");
    return static_cast<int>(bytes.size());
}

void require(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(what);
}

void addAssociatedData(EVP_CIPHER_CTX *context, ByteView associatedData)
{
    int written = 0;
    if (!associatedData.empty())
        require(EVP_CipherUpdate(context, nullptr, &written, associatedData.data(), length(associatedData)) == 1,
                "EVP_CipherUpdate");
}

} // namespace

Bytes Sha256(ByteView data)
{
    Bytes digest(32);
    unsigned int size = 0;
    require(EVP_Digest(NonNullData(data), data.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1 && size == 32,
            "EVP_Digest");
    return digest;
}

Bytes HmacSha256(ByteView key, ByteView data)
{
    Bytes mac(32);
    unsigned int size = 0;
    require(HMAC(EVP_sha256(), NonNullData(key), length(key), NonNullData(data), data.size(), mac.data(), &size) != nullptr
                && size == 32,
            "HMAC");
    return mac;
}

void Gcm::ContextFree::operator()(EVP_CIPHER_CTX *context) const
{
    EVP_CIPHER_CTX_free(context);
}

Gcm::Context Gcm::keyed(ByteView key, bool encrypt)
{
    if (key.size() != kAesKeySize)
        throw std::invalid_argument("AES-256-GCM needs a 32-byte key");
    Context context(EVP_CIPHER_CTX_new());
    require(context != nullptr, "EVP_CIPHER_CTX_new");
    require(EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1,
            "EVP_CipherInit_ex");
    return context;
}

Gcm::Gcm(ByteView key) : m_encrypt(keyed(key, true)), m_decrypt(keyed(key, false)) {}

namespace {

// A new message on a keyed context: only the nonce changes.
void start(EVP_CIPHER_CTX *context, ByteView nonce)
{
    if (nonce.size() != kGcmNonceSize)
        throw std::invalid_argument("AES-256-GCM needs a 12-byte nonce");
    require(EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, nonce.data(), -1) == 1, "EVP_CipherInit_ex");
}

} // namespace

Bytes Gcm::seal(ByteView nonce, ByteView plaintext, ByteView associatedData)
{
    EVP_CIPHER_CTX *context = m_encrypt.get();
    start(context, nonce);
    addAssociatedData(context, associatedData);
    Bytes sealed(plaintext.size() + kGcmTagSize);
    int written = 0;
    if (!plaintext.empty())
        require(EVP_CipherUpdate(context, sealed.data(), &written, plaintext.data(), length(plaintext)) == 1,
                "EVP_CipherUpdate");
    int finalWritten = 0;
    require(EVP_CipherFinal_ex(context, sealed.data() + written, &finalWritten) == 1, "EVP_CipherFinal_ex");
    require(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, sealed.data() + plaintext.size()) == 1,
            "EVP_CTRL_GCM_GET_TAG");
    return sealed;
}

std::optional<SecretBytes> Gcm::open(ByteView nonce, ByteView sealed, ByteView associatedData)
{
    EVP_CIPHER_CTX *context = m_decrypt.get();
    start(context, nonce);
    if (sealed.size() < kGcmTagSize)
        return std::nullopt;
    const ByteView ciphertext = sealed.first(sealed.size() - kGcmTagSize);
    Bytes tag(sealed.end() - kGcmTagSize, sealed.end());
    addAssociatedData(context, associatedData);
    SecretBytes plaintext(ciphertext.size());
    int written = 0;
    if (!ciphertext.empty())
        require(EVP_CipherUpdate(context, plaintext.data(), &written, ciphertext.data(), length(ciphertext)) == 1,
                "EVP_CipherUpdate");
    require(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) == 1, "EVP_CTRL_GCM_SET_TAG");
    int finalWritten = 0;
    if (EVP_CipherFinal_ex(context, plaintext.data() + written, &finalWritten) != 1)
        return std::nullopt;
    return plaintext;
}

Bytes Seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData)
{
    return Gcm(key).seal(nonce, plaintext, associatedData);
}

std::optional<SecretBytes> Open(ByteView key, ByteView nonce, ByteView sealed, ByteView associatedData)
{
    return Gcm(key).open(nonce, sealed, associatedData);
}

// Straight from the kernel, which for a few bytes costs a fraction of a turn of the
// library's generator.
Bytes RandomBytes(std::size_t size)
{
    Bytes bytes(size);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::getrandom(bytes.data() + filled, size - filled, 0);
        if (got < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "getrandom");
        if (got > 0)
            filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

bool ConstantTimeEqual(ByteView a, ByteView b)
{
    return a.size() == b.size() && CRYPTO_memcmp(NonNullData(a), NonNullData(b), a.size()) == 0;
}

} // namespace keystead
