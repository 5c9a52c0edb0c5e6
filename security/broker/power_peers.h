#pragma once

#include <string>

#include "security/desktop_intent.h"
#include "security/signed_record.h"

// Who may exchange power intents with this computer: the peers it enrolled, and the
// members of the network's owner-signed membership, the latter only with consent.
namespace keystead {

class Server;

// The key of a power peer of the network, whatever the consent. A revoked or lapsed peer
// grant is never overridden by the membership, and the owning computer trusts only the
// peers it enrolled itself. Throws a live-policy failure, "network_denied",
// "power_member_revoked", "power_member_not_enrolled", a vault failure, the codes of
// verifyPowerMembers or "power_member_not_authorized".
std::string PowerIdentity(const Server &server, const std::string &network, const std::string &peer);

// The key of a device that may send power intents here: an enrolled peer, or a power peer
// of a network whose consent is on. Throws "network_power_not_enabled" or what
// PowerIdentity throws.
std::string PowerPeer(const Server &server, const std::string &network, const std::string &peer);

// Signs one of this device's power intents toward a power peer; consent is not needed to
// send. Throws "power_action_denied", the codes of DesktopIntent::Validate, PowerIdentity's
// failures, or the codes of Decode and Sign.
Signed PreparePower(const Server &server, const DesktopIntent &intent);

// The verified power intent that `peer` addressed to this computer. Throws
// "power_member_not_authorized" or "power_context_denied".
DesktopIntent OpenPower(const Server &server, const std::string &network, const std::string &peer,
                        const std::optional<Signed> &signed_);

} // namespace keystead
