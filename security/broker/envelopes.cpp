#include <string>

#include "security/broker/intent.h"
#include "security/broker/server.h"
#include "security/encoding.h"
#include "security/json_writer.h"
#include "security/map_find.h"
#include "security/rejected.h"
#include "security/strict.h"

// Envelopes of this computer's own commands, signed with its device key: for itself (local
// target) under a grant its owner key signs on the spot, or for a computer that enrolled it
// (joined target) under the grant that computer's owner gave it.
namespace keystead {

namespace {

constexpr std::int64_t kCommandLife = 45;

Command commandFor(const Intent &intent, const std::string &grantId, std::uint64_t grantRevision,
                   const std::string &payload, std::int64_t now)
{
    return {1,
            "command",
            intent.network,
            intent.id,
            intent.sender,
            intent.target,
            grantId,
            grantRevision,
            Actions().at(intent.action),
            kWorkspaceResource,
            0,
            now,
            now + kCommandLife,
            Hash(AsBytes(payload))};
}

Grant localOwnerGrant(const Intent &intent, const LocalPolicy &policy, const LocalGrant &local)
{
    return {1,
            "grant",
            intent.network,
            kLocalOwnerGrant,
            local.revision,
            policy.device,
            policy.deviceKey,
            policy.device,
            local.actions,
            local.resources,
            local.notBefore,
            local.expires};
}

const LocalGrant *grantOf(const NetworkPolicy *network, const std::string &id)
{
    if (!network || !network->grants)
        return nullptr;
    return FindOrNull(*network->grants, id);
}

// The grant of that id in the network; refuses with the code when either is missing.
const LocalGrant &grantOrReject(const NetworkPolicy *network, const std::string &id, const char *code)
{
    const LocalGrant *grant = grantOf(network, id);
    if (!grant)
        throw Rejected(code);
    return *grant;
}

Grant joinedGrant(const Signed &signedGrant)
{
    const Bytes body = Decode(signedGrant.body, -1);
    Grant grant;
    try {
        Strict(AsText(body), grant);
    } catch (const Rejected &) {
        throw Rejected("joined_grant_invalid");
    }
    return grant;
}

} // namespace

Envelope Server::Prepare(const Intent &intent) const
{
    if (intent.target != m_policy.device)
        return PrepareJoined(intent);

    const LocalPolicy &policy = m_policy;
    RejectUnless(valid(intent, policy) && intent.sender == policy.device, "local_sender_only");
    const NetworkPolicy &network = policy.networkOrReject(intent.network, "network_denied");
    const LocalGrant &local = grantOrReject(&network, kLocalOwnerGrant, "grant_denied");

    const std::string payload = Canonical(intent);
    const std::int64_t now = unixNow();
    const Request request{signedLocalGrant(localOwnerGrant(intent, policy, local)),
                          SignWith(commandFor(intent, kLocalOwnerGrant, local.revision, payload, now), &deviceSigner())};
    // Nothing that admission would refuse leaves the broker.
    Verify(request, policy, AsBytes(payload), now);
    return {request, Encode(AsBytes(payload))};
}

Signed Server::signedLocalGrant(const Grant &grant) const
{
    const std::string body = Encode(AsBytes(Canonical(grant)));
    if (!m_localGrant || m_localGrant->body != body)
        m_localGrant = SignWith(grant, &ownerSigner());
    return *m_localGrant;
}

Envelope Server::PrepareJoined(const Intent &intent) const
{
    const LocalPolicy live = livePolicy();
    RejectUnless(intent.sender == live.device && intent.target != live.device, "joined_sender_denied");
    LocalPolicy asTarget = live;
    asTarget.device = intent.target;
    RejectUnless(valid(intent, asTarget), "joined_sender_denied");
    const LocalGrant &peer = grantOrReject(live.network(intent.network), "peer-" + intent.target, "joined_peer_denied");
    RejectUnless(peer.enabled, "joined_peer_denied");

    const JoinResponse record = joinedPeerRecord(intent.network, intent.target);
    const Grant grant = joinedGrant(record.grant);
    RejectUnless(Listed(grant.actions, Actions().at(intent.action)), "joined_action_denied");

    const std::string payload = Canonical(intent);
    const Signed command = SignWith(commandFor(intent, grant.id, grant.revision, payload, unixNow()), &deviceSigner());
    // The other computer's policy admits it; this one has no say.
    return {{record.grant, command}, Encode(AsBytes(payload))};
}

} // namespace keystead
