#include "security/broker/power_membership.h"

#include <algorithm>

#include "security/broker/credential_keys.h"
#include "security/broker/peer_grants.h"
#include "security/broker/peer_public.h"
#include "security/broker/server.h"
#include "security/ed25519.h"
#include "security/encoding.h"
#include "security/patterns.h"
#include "security/rejected.h"

namespace keystead {

namespace {

constexpr std::uint64_t kMembershipLifetime = 604800; // 7 days
constexpr std::size_t kMaxMembers = 64;
constexpr std::size_t kMaxMembershipBody = 30000;
constexpr std::int64_t kIssueLeeway = 5;
constexpr const char *kMembershipKind = "network-power-members";

// Peers enrolled by this computer under a grant in force, each with its proven key.
void addEnrolledPeers(const Server &server, const std::string &network, const NetworkPolicy &policy,
                      std::int64_t now, PowerMembershipRecord &membership)
{
    if (!policy.grants)
        return;
    auto &members = *membership.members;
    for (const auto &entry : *policy.grants) {
        // Named references, not a structured binding: the lambda below captures the grant.
        const std::string &id = entry.first;
        const auto &grant = entry.second;
        const bool isMember = std::any_of(members.begin(), members.end(),
                                          [&](const PowerMember &member) { return member.device == grant.subject; });
        if (id != PeerGrantId(grant.subject) || !PeerGrantInForce(grant, grant.subject, now) || isMember)
            continue;
        const std::string key = PeerPublic(server, network, grant.subject);
        members.push_back({grant.subject, key, std::min(membership.expires, grant.expires)});
    }
}

PowerMembershipRecord decodeMembership(const NetworkPolicy &network, const Signed &packet)
{
    PowerMembershipRecord membership;
    try {
        const Bytes body = Decode(packet.body, -1);
        RejectUnless(body.size() <= kMaxMembershipBody, "power_membership_invalid");
        const Bytes ownerKey = Decode(network.ownerKey, kEd25519PublicKeySize);
        const Bytes signature = Decode(packet.signature, kEd25519SignatureSize);
        RejectUnless(Ed25519Verify(ownerKey, body, signature), "power_membership_invalid");
        Strict(AsText(body), membership);
    } catch (...) {
        throw Rejected("power_membership_invalid");
    }
    return membership;
}

// expires minus issued for issued < expires, without overflow at the ends of the range.
std::uint64_t lifetime(const PowerMembershipRecord &membership)
{
    return static_cast<std::uint64_t>(membership.expires) - static_cast<std::uint64_t>(membership.issued);
}

void checkHeader(const PowerMembershipRecord &membership, const std::string &network, std::int64_t now)
{
    const std::size_t count = membership.members ? membership.members->size() : 0;
    const bool valid = membership.version == 1 && membership.kind == kMembershipKind
        && membership.network == network && membership.revision != 0 && membership.issued <= now + kIssueLeeway
        && membership.expires >= now && membership.issued < membership.expires
        && lifetime(membership) <= kMembershipLifetime && count >= 1 && count <= kMaxMembers;
    RejectUnless(valid, "power_membership_expired");
}

bool isPublicKey(const std::string &text)
{
    try {
        Decode(text, kEd25519PublicKeySize);
        return true;
    } catch (const Rejected &) {
        return false;
    }
}

void checkMembers(const PowerMembershipRecord &membership)
{
    const PowerMember *previous = nullptr;
    for (const PowerMember &member : *membership.members) {
        const bool valid = pattern::id(member.device) && (previous == nullptr || previous->device < member.device)
            && isPublicKey(member.key) && member.expires <= membership.expires && member.expires > membership.issued;
        RejectUnless(valid, "power_membership_invalid");
        previous = &member;
    }
}

void checkLocalAndIssuer(const PowerMembershipRecord &membership, const LocalPolicy &policy, std::int64_t now)
{
    const auto &members = *membership.members;
    const bool local = std::any_of(members.begin(), members.end(), [&](const PowerMember &member) {
        return member.device == policy.device && member.key == policy.deviceKey && member.expires >= now;
    });
    const bool issuer = std::any_of(members.begin(), members.end(),
                                    [&](const PowerMember &member) { return member.device == membership.issuer; });
    RejectUnless(local && issuer, "power_membership_local_key_missing");
}

} // namespace

IssuedMembership PowerMembership(const Server &server, const std::string &network)
{
    const LocalPolicy policy = server.livePolicy();
    const NetworkPolicy &known = policy.networkOrReject(network, "network_denied");
    SecretBytes ownerKey;
    try {
        ownerKey = OwnerPrivateKey(server.credentials());
    } catch (...) {
        throw Rejected("power_membership_issuer_unavailable");
    }
    RejectUnless(IsOwnerOf(ownerKey, known.ownerKey), "power_membership_root_mismatch");

    const std::int64_t now = server.unixNow();
    const std::int64_t expires = now + static_cast<std::int64_t>(kMembershipLifetime);
    PowerMembershipRecord membership{
        1, kMembershipKind, network, policy.device, policy.revision, now, expires, std::vector<PowerMember>{}};
    membership.members->push_back({policy.device, policy.deviceKey, membership.expires});
    addEnrolledPeers(server, network, known, now, membership);
    RejectUnless(membership.members->size() <= kMaxMembers, "power_membership_limit");
    std::sort(membership.members->begin(), membership.members->end(),
              [](const PowerMember &a, const PowerMember &b) { return a.device < b.device; });

    RejectUnless(PolicyHash(server.livePolicy()) == PolicyHash(policy), "power_membership_changed");
    return {known.ownerKey, Sign(membership, ownerKey.view())};
}

PowerMembershipRecord verifyPowerMembers(const Server &server, const std::string &network,
                                         const std::optional<Signed> &packet)
{
    const LocalPolicy policy = server.livePolicy();
    const NetworkPolicy &known = policy.networkOrReject(network, "power_membership_missing");
    RejectUnless(packet.has_value(), "power_membership_missing");
    const PowerMembershipRecord membership = decodeMembership(known, *packet);
    const std::int64_t now = server.unixNow();
    checkHeader(membership, network, now);
    checkMembers(membership);
    checkLocalAndIssuer(membership, policy, now);
    return membership;
}

} // namespace keystead
