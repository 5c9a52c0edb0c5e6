#include "security/broker/server.h"
#include "security/broker/wake_amt.h"
#include "security/broker/wake_intent.h"
#include "security/broker/wake_permission.h"
#include "security/broker/wake_profiles.h"
#include "security/broker/wake_store.h"
#include "security/broker/wire.h"
#include "security/encoding.h"
#include "security/map_find.h"
#include "security/patterns.h"
#include "security/rejected.h"
#include "security/strict.h"

namespace keystead {

namespace {

constexpr std::size_t kMinSignalId = 16;

WakeReserveValue reserveValue(const DesktopIntent &intent)
{
    WakeReserveValue value;
    try {
        Strict(intent.value, value);
    } catch (...) {
        throw Rejected("wake_reservation_invalid");
    }
    RejectUnless(pattern::hashID(value.profile) && pattern::id(value.signalId) && value.signalId.size() >= kMinSignalId,
                 "wake_reservation_invalid");
    return value;
}

WakePermission currentPermission(const Server &server, const Wire &request, const WakeProfile &profile,
                                 const WakeReserveValue &value)
{
    try {
        const WakePermission permission
            = verifyWakePermission(value.policy, profile.targetKey, request.network, profile.target, server.unixNow());
        RejectUnless(permission.generation >= profile.policyGeneration
                         && (profile.configuration.empty() || permission.configuration == profile.configuration),
                     "wake_permission_denied");
        return permission;
    } catch (...) {
        throw Rejected("wake_permission_denied");
    }
}

// Follows the target's permission; a newer generation is a new revision without reservation.
void refresh(WakeProfile &profile, const WakePermission &permission, const DesktopIntent &intent,
             const Signed &policy)
{
    if (profile.policyGeneration > 0 && profile.policyGeneration < permission.generation) {
        profile.reservation = {};
        profile.revision = Hash(AsBytes(profile.revision + "|" + intent.id + "|" + policy.body));
    }
    if (profile.configuration.empty())
        profile.configuration = permission.configuration;
    profile.policyGeneration = permission.generation;
    profile.policyUntil = permission.expires;
    profile.disabled = !permission.enabled;
}

} // namespace

Reply ReserveWake(const Server &server, const Wire &request)
{
    const WakeIntent opened = wakeIntent(server, request, "power.reserve");
    const WakeReserveValue value = reserveValue(opened.intent);
    WakeState state = readWakeState(server);

    WakeProfile &profile = FindOrReject(*state.profiles, value.profile, "wake_profile_denied");
    RejectUnless(profile.network == request.network && profile.revision == value.revision
                     && profile.allows(request.peer, opened.requesterKey),
                 "wake_profile_denied");
    RejectUnless(TargetKeyHolds(server, profile), "wake_target_changed");
    const WakePermission permission = currentPermission(server, request, profile, value);

    refresh(profile, permission, opened.intent, *value.policy);
    saveWakeState(server, state);
    RejectUnless(!profile.disabled, "wake_permission_denied");
    RejectUnless(profile.revision == value.revision, "wake_profile_changed");

    const std::int64_t now = server.unixNow();
    WakeReservation &reservation = profile.reservation;
    if (reservation.until < now) {
        RejectUnless(!InWakeCooldown(profile.lastIssued, now), "wake_cooldown");
        reservation = {value.signalId, opened.requesterKey, now + kWakeReservationSeconds};
        saveWakeState(server, state);
    } else {
        RejectUnless(reservation.signal == value.signalId && reservation.key == opened.requesterKey,
                     "wake_reservation_busy");
    }
    Reply reply;
    reply.set("reserved", true).set("signal_id", value.signalId).set("expires", reservation.until);
    return reply;
}

} // namespace keystead
