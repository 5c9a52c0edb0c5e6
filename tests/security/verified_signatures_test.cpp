#include <gtest/gtest.h>

#include "security/ed25519.h"
#include "security/verified_signatures.h"

namespace keystead {
namespace {

// Once a triple has verified, each neighbour of it must still be refused: memory may only
// answer for the exact key, message and signature, and never across the parts' boundaries.
TEST(VerifiedSignatures, RemembersOnlyTheExactTripleThatVerified)
{
    const Ed25519Key key = Ed25519Key::FromSeed(Bytes(kEd25519SeedSize, 3));
    const Ed25519Key other = Ed25519Key::FromSeed(Bytes(kEd25519SeedSize, 4));
    const Bytes message{'r', 'o', 'w'};
    const Bytes signature = key.sign(message);
    ForgetVerifiedSignatures();
    ASSERT_TRUE(VerifyRemembered(key.publicKey(), message, signature));
    ASSERT_TRUE(VerifyRemembered(key.publicKey(), message, signature)) << "answered from memory";

    Bytes flipped = signature;
    flipped[5] ^= 1;
    Bytes shiftedKey(key.publicKey().begin(), key.publicKey().end() - 1);
    Bytes shiftedMessage{key.publicKey().back()};
    shiftedMessage.insert(shiftedMessage.end(), message.begin(), message.end());
    struct Neighbour
    {
        const char *name;
        Bytes publicKey, message, signature;
    };
    const Neighbour neighbours[] = {
        {"another key", other.publicKey(), message, signature},
        {"another message", key.publicKey(), Bytes{'r', 'o', 'w', 's'}, signature},
        {"another signature", key.publicKey(), message, flipped},
        {"the key's last byte moved into the message", shiftedKey, shiftedMessage, signature},
    };
    for (const Neighbour &n : neighbours)
        EXPECT_FALSE(VerifyRemembered(n.publicKey, n.message, n.signature)) << n.name;
}

TEST(VerifiedSignatures, NeverRemembersARefusal)
{
    const Ed25519Key key = Ed25519Key::FromSeed(Bytes(kEd25519SeedSize, 5));
    const Bytes message{'x'};
    Bytes signature = key.sign(message);
    signature[0] ^= 1;
    ForgetVerifiedSignatures();
    EXPECT_FALSE(VerifyRemembered(key.publicKey(), message, signature));
    EXPECT_FALSE(VerifyRemembered(key.publicKey(), message, signature));
}

} // namespace
} // namespace keystead
