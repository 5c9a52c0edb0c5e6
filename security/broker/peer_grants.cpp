#include "security/broker/peer_grants.h"

#include <utility>

#include "security/broker/intent.h"
#include "security/broker/server.h"
#include "security/map_find.h"
#include "security/patterns.h"
#include "security/rejected.h"
#include "security/time_window.h"

namespace keystead {

namespace {

constexpr std::int64_t kEnrolmentLeeway = 5;

} // namespace

std::string PeerGrantId(const std::string &peer)
{
    return "peer-" + peer;
}

const LocalGrant *FindPeerGrant(const NetworkPolicy &network, const std::string &peer)
{
    if (!network.grants)
        return nullptr;
    return FindOrNull(*network.grants, PeerGrantId(peer));
}

LocalGrant *FindPeerGrant(NetworkPolicy &network, const std::string &peer)
{
    return const_cast<LocalGrant *>(FindPeerGrant(std::as_const(network), peer));
}

bool PeerGrantInForce(const LocalGrant &grant, const std::string &peer, std::int64_t now)
{
    return grant.enabled && grant.subject == peer && InWindow(grant.notBefore, now, grant.expires);
}

LocalGrant EnrolmentGrant(const std::string &peer, std::uint64_t revision, std::int64_t now)
{
    return LocalGrant{true,
                      revision,
                      peer,
                      CommandActions(),
                      std::vector<std::string>{kWorkspaceResource},
                      now - kEnrolmentLeeway,
                      kSafeMaximum};
}

void RevokePeer(Server &server, const std::string &network, const std::string &peer)
{
    RejectUnless(pattern::id(peer), "invalid_peer");
    LocalPolicy policy = server.livePolicy();
    RejectUnless(policy.network(network) != nullptr, "network_denied");
    LocalGrant *grant = FindPeerGrant((*policy.networks)[network], peer);
    RejectUnless(grant != nullptr, "peer_not_enrolled");
    if (!grant->enabled)
        return;
    grant->enabled = false;
    ++grant->revision;
    ++policy.revision;
    server.savePolicy(policy);
}

} // namespace keystead
