#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "security/broker/wake_offer_records.h"
#include "security/bytes.h"

namespace keystead {

// The largest decoded body of a signed permission or offer.
inline constexpr std::size_t kMaxWakeResultBody = 12000;

// The body of a signed permission or offer once its signature verifies with the target's
// key (standard base64); nothing when anything fails to decode or verify.
std::optional<Bytes> VerifiedWakeBody(const Signed &packet, const std::string &targetKey);

// The target's own permission, signed with `targetKey` and addressed to itself for
// `network`, checked at `now`; whether it is enabled is left to the caller. Throws Rejected
// "wake_permission_required", "wake_permission_invalid" or "wake_permission_expired".
WakePermission verifyWakePermission(const std::optional<Signed> &packet, const std::string &targetKey,
                                    const std::string &network, const std::string &target, std::int64_t now);

} // namespace keystead
