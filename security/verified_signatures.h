#pragma once

#include "security/bytes.h"

// One command's grant, command and receipt are checked several times on their way through
// the broker (the signer's self-check, prepare's self-check, admission and its re-check),
// always over the same bytes. The broker remembers the signatures it found valid, by the
// SHA-256 of key, message and signature, so that only that exact triple skips the arithmetic
// the next time. A refusal is never remembered.
namespace keystead {

// Ed25519Verify, answered from memory for a triple that verified before.
bool VerifyRemembered(ByteView publicKey, ByteView message, ByteView signature);

// Forgets every remembered signature, so that a benchmark can time the verification itself.
void ForgetVerifiedSignatures();

} // namespace keystead
