#pragma once

#include <string>

namespace keystead {

class Server;

// The proven public key (standard base64) of a peer in force in the network: named by the
// owner-signed grant of a stored pair response whose revision is the local grant's, or by
// the join record of a computer that enrolled this one. Reads the invitations afresh at
// every call. Throws a live-policy failure, "peer_not_enrolled",
// "enrollment_archive_too_large", or the failure of the join-record lookup.
std::string PeerPublic(const Server &server, const std::string &network, const std::string &peer);

} // namespace keystead
