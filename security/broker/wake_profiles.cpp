/*
 * Stores wake profiles in the mediator's state and lists them by network. Configuring resolves the
 * target's key, checks the route and the requesters, and builds a complete new profile before
 * touching the state, so a refusal leaves the state as it was. A profile that matches the stored
 * one is neither replaced nor saved. Keys are pinned at configuration and compared again when
 * profiles are listed.
 */
#include "security/broker/wake_profiles.h"

#include <vector>

#include "security/broker/power_peers.h"
#include "security/broker/server.h"
#include "security/broker/wake_intent.h"
#include "security/broker/wake_store.h"
#include "security/broker/wire.h"
#include "security/crypto.h"
#include "security/encoding.h"
#include "security/rejected.h"

namespace keystead {

namespace {

constexpr std::size_t kMaxProfiles = 64;
constexpr std::size_t kMaxRequesters = 32;

// The target's power key, which the profile pins.
std::string targetKeyOf(const Server &server, const Wire &request)
{
    try {
        return PowerIdentity(server, request.network, request.peer);
    } catch (...) {
        throw Rejected("wake_configuration_denied");
    }
}

// The route of the method, checked as it stands now.
void checkRoute(const Server &server, const Wire &request, const std::string &method)
{
    try {
        if (method == "amt") {
            RejectUnless(request.amt.has_value(), "wake_configuration_denied");
            request.amt->Validate();
        } else {
            RejectUnless(request.wol.has_value(), "wake_configuration_denied");
            // The route is checked against the interfaces this device has now, so one that names a
            // vanished interface is refused.
            request.wol->Validate(*server.wake().network);
        }
    } catch (...) {
        throw Rejected("wake_configuration_denied");
    }
}

// Pins the present key of each requester. One peer without a usable key fails the whole request,
// and so does an empty list. Repeated peers collapse into one entry, but the limit of 32 counts
// them before that.
std::map<std::string, std::string> allowedRequesters(const Server &server, const Wire &request)
{
    const std::vector<std::string> peers = request.wakePeers.value_or(std::vector<std::string>{});
    RejectUnless(!peers.empty() && peers.size() <= kMaxRequesters, "wake_sender_grant_required");
    std::map<std::string, std::string> allowed;
    for (const std::string &peer : peers) {
        try {
            allowed.emplace(peer, wakePeerPublic(server, request.network, peer));
        } catch (...) {
            throw Rejected("wake_sender_grant_required");
        }
    }
    return allowed;
}

// The revision is random and not derived from the profile, so storing the same settings again
// after a change still gives a new one.
std::string freshRevision()
{
    try {
        return Hash(RandomBytes(32));
    } catch (...) {
        throw Rejected("wake_state_unavailable");
    }
}

// Two absent routes count as equal, which is the case when both profiles use "amt".
bool sameWol(const std::optional<WOLConfig> &a, const std::optional<WOLConfig> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->Interface == b->Interface && a->Address == b->Address && a->Mask == b->Mask
        && a->TargetAddress == b->TargetAddress && a->TargetMAC == b->TargetMAC;
}

bool sameAmt(const AMTConfig &a, const AMTConfig &b)
{
    // The password is compared in constant time so that the duration does not show how much of it
    // matched. For two "wol" profiles both sides hold default values.
    return a.Endpoint == b.Endpoint && a.CertificateSHA256 == b.CertificateSHA256 && a.Username == b.Username
        && ConstantTimeEqual(AsBytes(a.Password), AsBytes(b.Password));
}

// Whether storing `fresh` over `stored` would change nothing that matters; the permission's
// expiry alone is no change.
bool unchanged(const WakeProfile &stored, const WakeProfile &fresh)
{
    // A disabled profile never counts as unchanged, so configuring it again replaces it with an
    // enabled one. Revision, reservation and last issue time are left out, since the fresh profile
    // does not carry the stored ones yet.
    return stored.targetKey == fresh.targetKey && stored.method == fresh.method
        && stored.configuration == fresh.configuration && stored.policyGeneration == fresh.policyGeneration
        && !stored.disabled && stored.allowed == fresh.allowed && sameWol(stored.wol, fresh.wol)
        && sameAmt(stored.config, fresh.config);
}

// One profile as wake.amt.status lists it.
struct StatusEntry
{
    std::string profile;
    std::string target;
    std::string method;
    std::string revision;
    // WakeStatus fills only the four members above, so each listed entry reports configured as
    // true and verified as false.
    bool configured = true;
    bool verified = false;

    static constexpr auto fields()
    {
        return std::tuple{field("profile", &StatusEntry::profile), field("target", &StatusEntry::target),
                          field("method", &StatusEntry::method),   field("revision", &StatusEntry::revision),
                          field("configured", &StatusEntry::configured), field("verified", &StatusEntry::verified)};
    }
};

Reply configuredReply(const std::string &id, const std::string &revision)
{
    Reply reply;
    reply.set("profile", id).set("revision", revision).set("configured", true).set("verified", false);
    return reply;
}

} // namespace

// A failed lookup counts as a mismatch, so one unreachable target drops out of the status list
// without failing it.
bool TargetKeyHolds(const Server &server, const WakeProfile &profile)
{
    try {
        return PowerIdentity(server, profile.network, profile.target) == profile.targetKey;
    } catch (...) {
        return false;
    }
}

Reply ConfigureWakeProfile(const Server &server, const Wire &request, const std::string &method, WakeState &state)
{
    const std::string targetKey = targetKeyOf(server, request);
    checkRoute(server, request, method);
    const std::string id = WakeProfileId(request.network, request.peer, method);
    // The state must already hold a profile map; it is dereferenced here without a check.
    auto &profiles = *state.profiles;
    const auto existing = profiles.find(id);
    // The limit applies to new ids only: with 64 profiles stored, an existing one can still be
    // replaced but a 65th is refused.
    RejectUnless(existing != profiles.end() || profiles.size() < kMaxProfiles, "wake_profile_limit");

    WakeProfile fresh;
    fresh.allowed = allowedRequesters(server, request);
    fresh.revision = freshRevision();
    fresh.network = request.network;
    fresh.target = request.peer;
    fresh.targetKey = targetKey;
    fresh.method = method;
    fresh.configuration = request.wakeConfiguration;
    fresh.policyGeneration = request.wakePolicyGeneration;
    fresh.policyUntil = request.wakePolicyUntil;
    // Only the route of the chosen method is filled in; the other keeps its default, which the
    // comparison below relies on.
    if (method == "amt")
        fresh.config = *request.amt;
    else
        fresh.wol = request.wol;

    if (existing != profiles.end()) {
        // Returning early keeps the old revision and any live reservation, so a requester holding
        // them is not disturbed by a repeated configuration.
        if (unchanged(existing->second, fresh))
            return configuredReply(id, existing->second.revision);
        // The cooldown survives a reconfiguration; a reservation does not.
        fresh.lastIssued = existing->second.lastIssued;
    }
    profiles[id] = fresh;
    // The new revision is reported only once the save has returned; if it throws, the caller gets
    // no revision.
    saveWakeState(server, state);
    return configuredReply(id, fresh.revision);
}

Reply WakeStatus(const Server &server, const Wire &request, const WakeState &state)
{
    RejectUnless(server.Policy().network(request.network) != nullptr, "network_denied");
    std::vector<StatusEntry> entries;
    for (const auto &[id, profile] : *state.profiles) {
        // The network is compared first, so keys are looked up only for profiles of the requested
        // network.
        if (profile.network == request.network && TargetKeyHolds(server, profile))
            entries.push_back({id, profile.target, profile.method, profile.revision});
    }
    Reply reply;
    reply.set("protocol", 1).set("profiles", List<StatusEntry>(std::move(entries)));
    return reply;
}

} // namespace keystead
