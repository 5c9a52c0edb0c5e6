#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "security/json_record.h"
#include "security/signed_record.h"

// The network power membership: the list of devices and keys that the computer owning a
// network signs with the owner key, so that the network's other computers accept power
// intents from those devices.
namespace keystead {

class Server;

struct PowerMember
{
    std::string device;
    std::string key; // standard base64 of the device's 32-byte Ed25519 public key
    std::int64_t expires = 0;

    static constexpr auto fields()
    {
        return std::tuple{field("device", &PowerMember::device), field("key", &PowerMember::key),
                          field("expires", &PowerMember::expires)};
    }
};

// The signed body, kind "network-power-members".
struct PowerMembershipRecord
{
    std::int64_t version = 0;
    std::string kind;
    std::string network;
    std::string issuer;
    std::uint64_t revision = 0;
    std::int64_t issued = 0;
    std::int64_t expires = 0;
    List<PowerMember> members; // sorted by device in byte order

    static constexpr auto fields()
    {
        return std::tuple{field("version", &PowerMembershipRecord::version),
                          field("kind", &PowerMembershipRecord::kind),
                          field("network", &PowerMembershipRecord::network),
                          field("issuer", &PowerMembershipRecord::issuer),
                          field("revision", &PowerMembershipRecord::revision),
                          field("issued", &PowerMembershipRecord::issued),
                          field("expires", &PowerMembershipRecord::expires),
                          field("members", &PowerMembershipRecord::members)};
    }
};

struct IssuedMembership
{
    std::string ownerKey;
    Signed membership;
};

// Issues a fresh membership of the network, valid for 7 days, on the computer that owns
// it: this computer and every peer in force whose key it proved. Throws a live-policy
// failure, "network_denied", "power_membership_issuer_unavailable",
// "power_membership_root_mismatch", a PeerPublic failure, "power_membership_limit",
// "power_membership_changed" or the codes of Sign.
IssuedMembership PowerMembership(const Server &server, const std::string &network);

// Checks a membership of the network against the live policy at the current second: the
// owner's signature, its header and members, and that it lists this computer with its own
// key and its issuer. Throws a live-policy failure, "power_membership_missing",
// "power_membership_invalid", "power_membership_expired" or
// "power_membership_local_key_missing".
PowerMembershipRecord verifyPowerMembers(const Server &server, const std::string &network,
                                         const std::optional<Signed> &packet);

} // namespace keystead
