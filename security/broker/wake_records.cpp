/*
 * Derives the ids of profiles and attempts and answers the questions of access and waiting time
 * that depend on a profile's stored fields.
 */
#include "security/broker/wake_records.h"

#include <algorithm>

#include "security/bytes.h"
#include "security/encoding.h"
#include "security/map_find.h"

namespace keystead {

bool WakeProfile::allows(const std::string &requester, const std::string &key) const
{
    if (!allowed)
        return false;
    const std::string *found = FindOrNull(*allowed, requester);
    // A known name with a changed key is refused like an unknown one.
    return found != nullptr && *found == key;
}

std::string WakeProfileId(const std::string &network, const std::string &target, const std::string &method)
{
    return Hash(AsBytes(network + "|" + target + "|" + method));
}

std::string WakeAttemptId(const std::string &network, const std::string &requester, const std::string &request)
{
    return Hash(AsBytes(network + "|" + requester + "|" + request));
}

bool InWakeCooldown(std::int64_t lastIssued, std::int64_t now)
{
    // Zero means no signal was issued yet. One issued at 100 holds the profile through 114 and
    // frees it at 115.
    return lastIssued > 0 && now - lastIssued < kWakeCooldown;
}

std::int64_t wakeCooldown(const WakeProfile &profile, std::int64_t now)
{
    // The longer of the two waits counts. With a signal at 100, a reservation until 130 and now =
    // 110, the waits are 5 and 20, so the result is 20.
    return std::max({profile.lastIssued + kWakeCooldown - now, profile.reservation.until - now, std::int64_t{0}});
}

} // namespace keystead
