#include "security/broker/enrolment.h"

#include "security/admission.h"
#include "security/broker/invitations.h"
#include "security/broker/credential_keys.h"
#include "security/broker/pair_mac.h"
#include "security/broker/pair_request.h"
#include "security/broker/peer_grants.h"
#include "security/broker/private_files.h"
#include "security/broker/server.h"
#include "security/crypto.h"
#include "security/ed25519.h"
#include "security/encoding.h"
#include "security/patterns.h"
#include "security/rejected.h"

namespace keystead {

namespace {

constexpr std::size_t kMaxPairRequest = 4096;

// The request's bytes and record; its invitation id is safe for a file name afterwards.
PairRequest decodeRequest(const std::string &body, Bytes &decoded)
{
    PairRequest request;
    try {
        decoded = Decode(body, -1);
        RejectUnless(decoded.size() <= kMaxPairRequest, "pair_request_invalid");
        Strict(AsText(decoded), request);
    } catch (...) {
        throw Rejected("pair_request_invalid");
    }
    const bool valid = request.version == 1 && request.kind == "pair-request"
        && IsInvitationId(request.invitation) && pattern::id(request.peer);
    RejectUnless(valid, "pair_request_invalid");
    return request;
}

Invitation readInvitation(const std::filesystem::path &directory, const std::string &id)
{
    Invitation invitation;
    try {
        RejectUnless(InvitationDirectoryIsReal(directory), "invitation_unavailable");
        readPrivate(InvitationPath(directory, id), invitation);
    } catch (...) {
        throw Rejected("invitation_unavailable");
    }
    return invitation;
}

// The MAC is compared without stopping at the first difference.
void checkMAC(const Invitation &invitation, const std::string &body, const std::string &mac)
{
    std::string expected;
    try {
        expected = pairMAC(invitation.secret, body);
    } catch (...) {
        throw Rejected("pair_mac_denied");
    }
    RejectUnless(ConstantTimeEqual(AsBytes(mac), AsBytes(expected)), "pair_mac_denied");
}

void checkBinding(const Invitation &invitation, const PairRequest &request)
{
    const bool bound = request.target == invitation.target && request.network == invitation.network
        && request.peer != invitation.target;
    RejectUnless(bound, "pair_binding_denied");
}

// A used invitation answers only the request it accepted, and only while the policy is
// the one that enrolment left (or the one it was about to replace).
PairPacket replay(Server &server, const Invitation &invitation, const std::string &requestHash,
                  const LocalPolicy &live)
{
    const bool same = invitation.requestHash == requestHash && invitation.response && invitation.newPolicy;
    RejectUnless(same, "invitation_already_used");
    if (PolicyHash(live) == invitation.oldPolicyHash) {
        server.savePolicy(*invitation.newPolicy);
        return *invitation.response;
    }
    RejectUnless(Canonical(live) == Canonical(*invitation.newPolicy), "pairing_policy_changed_requires_review");
    return *invitation.response;
}

void checkPolicyUnchanged(const Invitation &invitation, const LocalPolicy &live)
{
    const NetworkPolicy *network = live.network(invitation.network);
    const bool unchanged = network != nullptr && network->ownerKey == invitation.ownerKey
        && live.device == invitation.target && live.deviceKey == invitation.deviceKey;
    RejectUnless(unchanged, "owner_policy_changed");
}

// 1 for a first enrolment, one more than a disabled grant's revision.
std::uint64_t nextGrantRevision(const NetworkPolicy &network, const std::string &peer)
{
    const LocalGrant *existing = FindPeerGrant(network, peer);
    if (existing == nullptr)
        return 1;
    RejectUnless(!existing->enabled, "peer_already_enrolled_requires_review");
    return existing->revision + 1;
}

Signed signPeerGrant(const Server &server, const Invitation &invitation, const PairRequest &request,
                     const LocalGrant &local)
{
    const Grant grant{1,
                      "grant",
                      invitation.network,
                      PeerGrantId(request.peer),
                      local.revision,
                      request.peer,
                      request.publicKey,
                      invitation.target,
                      local.actions,
                      local.resources,
                      local.notBefore,
                      local.expires};
    const SecretBytes owner = OwnerPrivateKey(server.credentials());
    return Sign(grant, owner.view());
}

PairPacket pairResponse(const Invitation &invitation, const PairRequest &request, const Signed &grant)
{
    const JoinResponse response{1,
                                "pair-response",
                                invitation.id,
                                invitation.network,
                                invitation.target,
                                request.peer,
                                request.publicKey,
                                invitation.ownerKey,
                                invitation.deviceKey,
                                grant};
    PairPacket packet;
    packet.body = Encode(AsBytes(Canonical(response)));
    packet.mac = pairMAC(invitation.secret, packet.body);
    return packet;
}

} // namespace

PairPacket Enroll(Server &server, const std::string &body, const std::string &mac)
{
    Bytes decoded;
    const PairRequest request = decodeRequest(body, decoded);
    Invitation invitation = readInvitation(server.directory(), request.invitation);
    checkMAC(invitation, body, mac);
    checkBinding(invitation, request);
    Decode(request.publicKey, kEd25519PublicKeySize);
    const std::string requestHash = Hash(decoded);

    LocalPolicy policy = server.livePolicy();
    if (!invitation.requestHash.empty())
        return replay(server, invitation, requestHash, policy);

    const std::int64_t now = server.unixNow();
    RejectUnless(now < invitation.expires, "invitation_expired");
    checkPolicyUnchanged(invitation, policy);
    NetworkPolicy &network = (*policy.networks)[invitation.network];
    const std::uint64_t revision = nextGrantRevision(network, request.peer);
    invitation.oldPolicyHash = PolicyHash(policy);

    const LocalGrant local = EnrolmentGrant(request.peer, revision, now);
    const PairPacket response = pairResponse(invitation, request, signPeerGrant(server, invitation, request, local));

    if (!network.grants)
        network.grants.emplace();
    (*network.grants)[PeerGrantId(request.peer)] = local;
    ++policy.revision;
    policy.Validate();

    invitation.requestHash = requestHash;
    invitation.response = response;
    invitation.newPolicy = policy;
    privateJSON(InvitationPath(server.directory(), invitation.id), invitation);
    server.savePolicy(policy);
    return response;
}

} // namespace keystead
