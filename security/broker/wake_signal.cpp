#include "security/broker/wake_signal.h"

#include <chrono>

#include "security/broker/server.h"
#include "security/broker/wake_intent.h"
#include "security/broker/wake_profiles.h"
#include "security/broker/wake_store.h"
#include "security/broker/wire.h"
#include "security/context.h"
#include "security/encoding.h"
#include "security/json_writer.h"
#include "security/map_find.h"
#include "security/patterns.h"
#include "security/rejected.h"
#include "security/strict.h"

namespace keystead {

namespace {

Reply outcome(const std::string &state, bool replayed = false)
{
    Reply reply;
    reply.set("state", state).set("signal_confirmed", state == kSignalAccepted).set("ready", false);
    if (replayed)
        reply.set("replayed", true);
    return reply;
}

DesktopIntent openSignal(const Server &server, const Wire &request, const std::string &requesterKey)
{
    try {
        const DesktopIntent intent = OpenDesktop(*request.signed_, requesterKey, server.unixNow());
        RejectUnless(intent.action == "power.signal" && intent.network == request.network
                         && intent.sender == request.peer && intent.target == server.Policy().device,
                     "wake_request_denied");
        return intent;
    } catch (...) {
        throw Rejected("wake_request_denied");
    }
}

WakeSignalValue signalValue(const DesktopIntent &intent)
{
    WakeSignalValue value;
    try {
        Strict(intent.value, value);
    } catch (...) {
        throw Rejected("wake_request_denied");
    }
    RejectUnless(pattern::hashID(value.profile), "wake_request_denied");
    return value;
}

// An attempt of this id from the carried map, else from the attempt store.
std::optional<WakeAttempt> earlierAttempt(const Server &server, const WakeState &state, const std::string &id)
{
    const auto carried = state.attempts->find(id);
    if (carried != state.attempts->end())
        return carried->second;
    return readWakeAttempt(server, id);
}

bool carriedAttemptCoolsDown(const WakeState &state, const std::string &profile, std::int64_t now)
{
    for (const auto &[id, attempt] : *state.attempts) {
        if (attempt.profile == profile && now - attempt.issued < kWakeCooldown)
            return true;
    }
    return false;
}

void admit(const WakeProfile &profile, const WakeState &state, const std::string &profileId,
           const DesktopIntent &intent, const std::string &requesterKey, std::int64_t now)
{
    RejectUnless(!profile.disabled && profile.policyUntil >= now, "wake_permission_denied");
    const WakeReservation &reservation = profile.reservation;
    RejectUnless(reservation.signal == intent.id && reservation.key == requesterKey && reservation.until >= now,
                 "wake_reservation_required");
    RejectUnless(!InWakeCooldown(profile.lastIssued, now) && !carriedAttemptCoolsDown(state, profileId, now),
                 "wake_cooldown");
}

// Sends by the profile's method until the context's deadline; false when the send failed.
bool send(const Server &server, const WakeProfile &profile, const Context &context)
{
    if (profile.method == "wol" && profile.wol) {
        try {
            profile.wol->SignalContext(context, *server.wake().network);
            return true;
        } catch (...) {
            return false;
        }
    }
    if (profile.method == "amt") {
        try {
            profile.config.PowerOn(context, *server.wake().dialer);
            return true;
        } catch (...) {
            return false;
        }
    }
    throw Rejected("wake_method_denied");
}

} // namespace

Reply SignalWake(const Server &server, const Wire &request, WakeState &state)
{
    RejectUnless(request.signed_.has_value(), "wake_request_denied");
    const std::string requesterKey = wakePeerPublic(server, request.network, request.peer);
    const DesktopIntent intent = openSignal(server, request, requesterKey);
    const WakeSignalValue value = signalValue(intent);

    WakeProfile &profile = FindOrReject(*state.profiles, value.profile, "wake_profile_denied");
    RejectUnless(profile.network == request.network && profile.revision == value.revision
                     && profile.allows(intent.sender, requesterKey),
                 "wake_profile_denied");
    RejectUnless(TargetKeyHolds(server, profile), "wake_target_changed");

    const std::string digest = Hash(AsBytes(Canonical(*request.signed_)));
    const std::string attemptId = WakeAttemptId(request.network, intent.sender, intent.id);
    if (const std::optional<WakeAttempt> earlier = earlierAttempt(server, state, attemptId)) {
        RejectUnless(earlier->digest == digest, "wake_request_changed");
        return outcome(earlier->state, true);
    }

    const std::int64_t now = server.unixNow();
    admit(profile, state, value.profile, intent, requesterKey, now);
    WakeAttempt attempt{digest, kSignalUnknown, value.profile, now};
    saveWakeAttempt(server, attemptId, attempt);
    profile.lastIssued = now;
    profile.reservation = {};
    saveWakeState(server, state);

    const auto left = std::chrono::system_clock::time_point(std::chrono::seconds(intent.expires)) - server.wallNow();
    if (left <= std::chrono::system_clock::duration::zero())
        return outcome(kSignalUnknown);
    const Clock &clock = *server.wake().clock;
    const Context context(clock, clock.now() + std::chrono::duration_cast<Duration>(left));
    if (!send(server, profile, context))
        return outcome(kSignalUnknown);

    attempt.state = kSignalAccepted;
    try {
        saveWakeAttempt(server, attemptId, attempt);
    } catch (...) {
        throw Rejected("wake_result_unknown");
    }
    return outcome(kSignalAccepted);
}

} // namespace keystead
