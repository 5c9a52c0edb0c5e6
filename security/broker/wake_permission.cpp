/*
 * Checks what a target has signed about itself: first the signature over the raw body, then the
 * parsed permission's addressing and times. The body is parsed only after its signature holds.
 */
#include "security/broker/wake_permission.h"

#include "security/ed25519.h"
#include "security/encoding.h"
#include "security/rejected.h"
#include "security/strict.h"

namespace keystead {

namespace {

// Seven days in seconds (7 * 86400), used both for the result's age and for the span from issue to
// expiry. A permission issued at 1000 may expire at 605800 at the latest.
constexpr std::int64_t kPermissionLifetime = 604800;
constexpr std::size_t kConfigurationDigest = 64;

// Sender and target must both be the target itself, so no other device can consent for it.
// Generation 0, the record's default, is refused.
bool holds(const WakePermissionResult &result, const std::string &network, const std::string &target,
           std::int64_t now)
{
    const WakePermission &permission = result.result;
    return result.completedFor(network, now, kPermissionLifetime) && result.sender == target
        && result.target == target && permission.kind == "wake-permission" && permission.network == network
        && permission.target == target && permission.configuration.size() == kConfigurationDigest
        && permission.generation > 0 && permission.expires >= now
        && permission.expires - result.issued <= kPermissionLifetime;
}

} // namespace

std::optional<Bytes> VerifiedWakeBody(const Signed &packet, const std::string &targetKey)
{
    try {
        Bytes body = Decode(packet.body, -1);
        const Bytes key = Decode(targetKey, kEd25519PublicKeySize);
        const Bytes signature = Decode(packet.signature, kEd25519SignatureSize);
        if (body.size() > kMaxWakeResultBody || !Ed25519Verify(key, body, signature))
            return std::nullopt;
        return body;
    } catch (const Rejected &) {
        // Only Rejected becomes an empty result; other exceptions reach the caller, and
        // verifyWakePermission turns those into "wake_permission_invalid".
        return std::nullopt;
    }
}

WakePermission verifyWakePermission(const std::optional<Signed> &packet, const std::string &targetKey,
                                    const std::string &network, const std::string &target, std::int64_t now)
{
    RejectUnless(packet.has_value(), "wake_permission_required");
    WakePermissionResult result;
    try {
        const std::optional<Bytes> body = VerifiedWakeBody(*packet, targetKey);
        RejectUnless(body.has_value(), "wake_permission_invalid");
        Strict(AsText(*body), result);
    } catch (...) {
        throw Rejected("wake_permission_invalid");
    }
    // Stands outside the try so that its own code is not replaced by "wake_permission_invalid".
    RejectUnless(holds(result, network, target, now), "wake_permission_expired");
    return result.result;
}

} // namespace keystead
