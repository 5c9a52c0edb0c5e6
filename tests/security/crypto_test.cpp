#include <gtest/gtest.h>

#include "security/crypto.h"
#include "security/ed25519.h"
#include "security/encoding.h"
#include "security/secret.h"
#include "tests/security/vector_file.h"

namespace keystead {
namespace {

using test::FromHex;

struct Ed25519Case
{
    std::string name, seedHex, publicHex, messageHex, signatureHex;

    static constexpr auto fields()
    {
        return std::tuple{field("name", &Ed25519Case::name), field("seed_hex", &Ed25519Case::seedHex),
                          field("public_hex", &Ed25519Case::publicHex),
                          field("message_hex", &Ed25519Case::messageHex),
                          field("signature_hex", &Ed25519Case::signatureHex)};
    }
};

struct HmacCase
{
    std::string name, keyHex, dataHex, macHex;

    static constexpr auto fields()
    {
        return std::tuple{field("name", &HmacCase::name), field("key_hex", &HmacCase::keyHex),
                          field("data_hex", &HmacCase::dataHex), field("mac_hex", &HmacCase::macHex)};
    }
};

struct GcmCase
{
    std::string name, keyHex, ivHex, plaintextHex, aadHex, ciphertextHex, tagHex;

    static constexpr auto fields()
    {
        return std::tuple{field("name", &GcmCase::name), field("key_hex", &GcmCase::keyHex),
                          field("iv_hex", &GcmCase::ivHex), field("plaintext_hex", &GcmCase::plaintextHex),
                          field("aad_hex", &GcmCase::aadHex), field("ciphertext_hex", &GcmCase::ciphertextHex),
                          field("tag_hex", &GcmCase::tagHex)};
    }
};

Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes flipped(Bytes bytes, std::size_t index)
{
    bytes[index] ^= 0x01;
    return bytes;
}

TEST(Crypto, Ed25519KnownAnswers)
{
    const auto cases = test::LoadVectors<Ed25519Case>("ed25519.json");
    ASSERT_EQ(cases.size(), 3u);
    for (const Ed25519Case &vector : cases) {
        const Bytes seed = FromHex(vector.seedHex), publicKey = FromHex(vector.publicHex);
        const Bytes message = FromHex(vector.messageHex), signature = FromHex(vector.signatureHex);

        const Ed25519Key key = Ed25519Key::FromSeed(seed);
        EXPECT_EQ(key.publicKey(), publicKey) << vector.name;
        EXPECT_EQ(key.sign(message), signature) << vector.name;
        key.sign(AsBytes("another message"));
        EXPECT_EQ(key.sign(message), signature) << vector.name << ": one key object signs again and again";
        EXPECT_TRUE(Ed25519Verify(publicKey, message, signature)) << vector.name;

        const std::optional<Ed25519Key> fromPrivate = Ed25519Key::FromPrivateKey(concat(seed, publicKey));
        ASSERT_TRUE(fromPrivate) << vector.name;
        const SecretBytes privateKey = fromPrivate->privateKey();
        EXPECT_EQ(Bytes(privateKey.view().begin(), privateKey.view().end()), concat(seed, publicKey));
        EXPECT_EQ(fromPrivate->sign(message), signature) << vector.name;
    }
}

TEST(Crypto, Ed25519VerifyRefusesWithoutCrashing)
{
    const Ed25519Key key = Ed25519Key::FromSeed(Bytes(32, 7));
    const Bytes message = {'h', 'i'};
    const Bytes signature = key.sign(message);
    const Bytes publicKey = key.publicKey();

    EXPECT_TRUE(Ed25519Verify(publicKey, message, signature));
    EXPECT_FALSE(Ed25519Verify(publicKey, Bytes{'h', 'o'}, signature));
    EXPECT_FALSE(Ed25519Verify(publicKey, message, flipped(signature, 10)));
    EXPECT_FALSE(Ed25519Verify(flipped(publicKey, 0), message, signature));
    EXPECT_FALSE(Ed25519Verify(Bytes(publicKey.begin(), publicKey.end() - 1), message, signature));
    EXPECT_FALSE(Ed25519Verify(Bytes(33, 1), message, signature));
    EXPECT_FALSE(Ed25519Verify(publicKey, message, Bytes(signature.begin(), signature.end() - 1)));
    EXPECT_FALSE(Ed25519Verify(Bytes(32, 0xff), message, signature));
    EXPECT_TRUE(Ed25519Verify(publicKey, message, signature)) << "a refusal leaves the next check of the key alone";
    EXPECT_FALSE(Ed25519Verify({}, message, {}));
}

TEST(Crypto, Ed25519PrivateKeyHalvesMustMatch)
{
    const Ed25519Key key = Ed25519Key::FromSeed(Bytes(32, 7));
    const Bytes other = Ed25519Key::FromSeed(Bytes(32, 8)).publicKey();
    EXPECT_FALSE(Ed25519Key::FromPrivateKey(concat(Bytes(32, 7), other)));
    EXPECT_FALSE(Ed25519Key::FromPrivateKey(Bytes(63, 7)));
    // The seed, a byte more, then the matching public half: its halves match, its size does not.
    EXPECT_FALSE(Ed25519Key::FromPrivateKey(concat(concat(Bytes(32, 7), Bytes{0}), key.publicKey())));
    EXPECT_TRUE(Ed25519Key::FromPrivateKey(concat(Bytes(32, 7), key.publicKey())));
    EXPECT_THROW(Ed25519Key::FromSeed(Bytes(31, 7)), std::invalid_argument);
}

TEST(Crypto, HmacSha256KnownAnswers)
{
    const auto cases = test::LoadVectors<HmacCase>("hmac_sha256.json");
    ASSERT_EQ(cases.size(), 6u);
    for (const HmacCase &vector : cases)
        EXPECT_EQ(Hex(HmacSha256(FromHex(vector.keyHex), FromHex(vector.dataHex))), vector.macHex) << vector.name;
}

TEST(Crypto, AesGcmKnownAnswersSealAndOpen)
{
    const auto cases = test::LoadVectors<GcmCase>("aes_256_gcm.json");
    ASSERT_EQ(cases.size(), 4u);
    for (const GcmCase &vector : cases) {
        const Bytes key = FromHex(vector.keyHex), nonce = FromHex(vector.ivHex), aad = FromHex(vector.aadHex);
        const Bytes plaintext = FromHex(vector.plaintextHex);
        const Bytes sealed = concat(FromHex(vector.ciphertextHex), FromHex(vector.tagHex));

        EXPECT_EQ(Seal(key, nonce, plaintext, aad), sealed) << vector.name;
        const std::optional<SecretBytes> opened = Open(key, nonce, sealed, aad);
        ASSERT_TRUE(opened) << vector.name;
        EXPECT_EQ(Bytes(opened->view().begin(), opened->view().end()), plaintext) << vector.name;
    }
}

TEST(Crypto, AesGcmOpenFailsCleanlyOnAnyChange)
{
    const Bytes key(32, 1), nonce(12, 2), aad = {'d', 'e', 'v'};
    const Bytes sealed = Seal(key, nonce, Bytes{'s', 'e', 'c', 'r', 'e', 't'}, aad);

    EXPECT_TRUE(Open(key, nonce, sealed, aad));
    EXPECT_FALSE(Open(key, nonce, flipped(sealed, sealed.size() - 1), aad)) << "tag";
    EXPECT_FALSE(Open(key, nonce, flipped(sealed, 0), aad)) << "ciphertext";
    EXPECT_FALSE(Open(key, nonce, sealed, Bytes{'d', 'e', 'w'})) << "associated data";
    EXPECT_FALSE(Open(flipped(key, 5), nonce, sealed, aad)) << "key";
    EXPECT_FALSE(Open(key, flipped(nonce, 5), sealed, aad)) << "nonce";
    EXPECT_FALSE(Open(key, nonce, Bytes(15, 0), aad)) << "shorter than a tag";
    EXPECT_THROW(Seal(Bytes(16, 1), nonce, {}, {}), std::invalid_argument);
    EXPECT_THROW(Seal(key, Bytes(13, 2), {}, {}), std::invalid_argument);
}

TEST(Crypto, RandomBytesAndConstantTimeCompare)
{
    const Bytes a = RandomBytes(32), b = RandomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_FALSE(ConstantTimeEqual(a, b));
    EXPECT_TRUE(ConstantTimeEqual(a, a));
    EXPECT_FALSE(ConstantTimeEqual(a, ByteView(a).first(31)));
    EXPECT_TRUE(ConstantTimeEqual({}, {}));
}

TEST(Crypto, SecretsAreWipedWhenTheirScopeEnds)
{
    Bytes key(32, 0xAA);
    std::string password = "hunter2";
    {
        ScopedWipe wipeKey(key);
        ScopedWipe wipePassword(password);
    }
    EXPECT_EQ(key, Bytes(32, 0));
    EXPECT_EQ(password, std::string(7, '\0'));

    SecretBytes secret(Bytes(4, 0x55));
    SecretBytes moved = std::move(secret);
    EXPECT_EQ(moved.size(), 4u);
    EXPECT_TRUE(secret.empty());
}

} // namespace
} // namespace keystead
