#include <cstddef>
#include <string>

#include "security/broker/ops.h"
#include "security/broker/private_files.h"
#include "security/broker/server.h"
#include "security/broker/session_origin.h"
#include "security/encoding.h"
#include "security/rejected.h"
#include "security/session_proof.h"
#include "security/signer.h"

namespace keystead::ops {

namespace {

constexpr std::size_t kMaxSessionOrigin = 4096;

// The pinned origin, from a small private file that decodes strictly.
std::string pinnedAudience(const std::filesystem::path &directory)
{
    SessionOrigin origin;
    try {
        Strict(readPrivateBytes(directory / "session-origin.json", kMaxSessionOrigin), origin);
    } catch (...) {
        throw Rejected("session_origin_not_pinned");
    }
    return origin.audience;
}

SecretBytes deviceKey(const Credentials &credentials)
{
    try {
        return DecodeSecret(credentials.device, kEd25519PrivateKeySize);
    } catch (...) {
        throw Rejected("device_key_unavailable");
    }
}

} // namespace

// Proves to the account service that this device's key is present, for one sign-in.
Reply sessionProof(Exchange &exchange)
{
    Server &server = exchange.server;
    RejectUnless(exchange.request.session.has_value(), "missing_session_context");
    const std::string audience = pinnedAudience(server.directory());
    const PrivateKeySigner signer(deviceKey(server.credentials()).view());
    const Signed proof = SignSession(*exchange.request.session, server.Policy(), audience, &signer, server.unixNow());
    Reply reply;
    reply.set("allowed", true).set("proof", proof).set("public_key", server.Policy().deviceKey);
    return reply;
}

} // namespace keystead::ops
