#pragma once

#include <cstdint>
#include <string>

#include "security/local_policy.h"

// The local grant by which this computer admits an enrolled peer: "peer-" + its device id.
namespace keystead {

class Server;

std::string PeerGrantId(const std::string &peer);

// The peer's grant in the network, or nullptr.
const LocalGrant *FindPeerGrant(const NetworkPolicy &network, const std::string &peer);
LocalGrant *FindPeerGrant(NetworkPolicy &network, const std::string &peer);

// Enabled, naming the peer as its subject, and in force at `now` (not_before <= now < expires).
bool PeerGrantInForce(const LocalGrant &grant, const std::string &peer, std::int64_t now);

// The grant given at enrolment: every command action on the workspace, from 5 s before
// `now` on and never expiring.
LocalGrant EnrolmentGrant(const std::string &peer, std::uint64_t revision, std::int64_t now);

// Disables the peer's grant with a higher revision and saves the policy; a grant already
// disabled is left as it is. Throws "invalid_peer", a live-policy failure, "network_denied",
// "peer_not_enrolled" or a failure to write policy.json.
void RevokePeer(Server &server, const std::string &network, const std::string &peer);

} // namespace keystead
