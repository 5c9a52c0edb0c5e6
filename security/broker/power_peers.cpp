#include "security/broker/power_peers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "security/broker/credential_keys.h"
#include "security/broker/peer_grants.h"
#include "security/broker/peer_public.h"
#include "security/broker/power_membership.h"
#include "security/broker/power_states.h"
#include "security/broker/server.h"
#include "security/map_find.h"
#include "security/rejected.h"

namespace keystead {

namespace {

constexpr std::array<std::string_view, 8> kPowerActions{"power.offer",   "power.probe",   "power.routes",
                                                        "power.signal",  "power.inspect", "power.reserve",
                                                        "power.shutdown", "power.configure"};

bool isPowerAction(const std::string &action)
{
    return std::find(kPowerActions.begin(), kPowerActions.end(), action) != kPowerActions.end();
}

// The enrolled peer's key, or nothing when the peer is not proven enrolled.
std::optional<std::string> enrolledKey(const Server &server, const std::string &network, const std::string &peer)
{
    try {
        return PeerPublic(server, network, peer);
    } catch (...) {
        return std::nullopt;
    }
}

bool grantLapsedOrRevoked(const NetworkPolicy &network, const std::string &peer, std::int64_t now)
{
    const LocalGrant *grant = FindPeerGrant(network, peer);
    return grant != nullptr && (!grant->enabled || grant->notBefore > now || grant->expires < now);
}

std::string memberKey(const Server &server, const std::string &network, const std::string &peer, std::int64_t now)
{
    const PowerStates states = powerStates(server);
    const auto state = states.find(network);
    const std::optional<Signed> packet = state != states.end() ? state->second.packet : std::nullopt;
    const PowerMembershipRecord membership = verifyPowerMembers(server, network, packet);
    for (const PowerMember &member : *membership.members) {
        if (member.device == peer && member.expires >= now)
            return member.key;
    }
    throw Rejected("power_member_not_authorized");
}

} // namespace

std::string PowerIdentity(const Server &server, const std::string &network, const std::string &peer)
{
    const LocalPolicy policy = server.livePolicy();
    const NetworkPolicy *known = policy.network(network);
    RejectUnless(known != nullptr, "network_denied");
    const std::int64_t now = server.unixNow();
    RejectUnless(!grantLapsedOrRevoked(*known, peer, now), "power_member_revoked");
    if (const auto key = enrolledKey(server, network, peer))
        return *key;
    RejectUnless(!HoldsOwnerKey(server.credentials(), known->ownerKey), "power_member_not_enrolled");
    return memberKey(server, network, peer, now);
}

std::string PowerPeer(const Server &server, const std::string &network, const std::string &peer)
{
    if (const auto key = enrolledKey(server, network, peer))
        return *key;
    const PowerStates states = powerStates(server);
    RejectUnless(FindOrReject(states, network, "network_power_not_enabled").enabled, "network_power_not_enabled");
    return PowerIdentity(server, network, peer);
}

Signed PreparePower(const Server &server, const DesktopIntent &intent)
{
    RejectUnless(isPowerAction(intent.action) && intent.sender == server.Policy().device, "power_action_denied");
    intent.Validate(server.unixNow());
    PowerIdentity(server, intent.network, intent.target); // refuses a target that is no power peer
    const SecretBytes deviceKey = DevicePrivateKey(server.credentials());
    return Sign(intent, deviceKey.view());
}

DesktopIntent OpenPower(const Server &server, const std::string &network, const std::string &peer,
                        const std::optional<Signed> &signed_)
{
    std::string senderKey;
    try {
        RejectUnless(signed_.has_value(), "power_member_not_authorized");
        senderKey = PowerPeer(server, network, peer);
    } catch (...) {
        throw Rejected("power_member_not_authorized");
    }
    try {
        const DesktopIntent intent = OpenDesktop(*signed_, senderKey, server.unixNow());
        const bool addressed = isPowerAction(intent.action) && intent.network == network && intent.sender == peer
            && intent.target == server.Policy().device;
        RejectUnless(addressed, "power_context_denied");
        return intent;
    } catch (...) {
        throw Rejected("power_context_denied");
    }
}

} // namespace keystead
