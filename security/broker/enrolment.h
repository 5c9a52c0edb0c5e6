#pragma once

#include <string>

#include "security/broker/pairing_records.h"

namespace keystead {

class Server;

// Enrols the remote control of a MAC-authenticated pair request: adds its peer grant to
// the invitation's network and answers the pair response with the owner-signed grant. The
// invitation records the outcome before policy.json is written, so the same request sent
// again yields the same response, and completes an enrolment that stopped between the two
// writes. Throws the refusal codes of enrolment ("pair_request_invalid",
// "invitation_unavailable", "pair_mac_denied", ...) or a failure to read or write a file.
PairPacket Enroll(Server &server, const std::string &body, const std::string &mac);

} // namespace keystead
