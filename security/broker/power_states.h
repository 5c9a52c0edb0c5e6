#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "security/json_record.h"
#include "security/signed_record.h"

// What a receiving computer keeps per network about power: the consent switch and the last
// accepted membership, all networks in one slot of the device vault.
namespace keystead {

class Server;

struct PowerNetworkState
{
    bool enabled = false;
    std::optional<Signed> packet; // exactly as received
    std::uint64_t revision = 0;
    std::int64_t issued = 0;

    static constexpr auto fields()
    {
        return std::tuple{field("enabled", &PowerNetworkState::enabled),
                          field("packet", &PowerNetworkState::packet, Omit::WhenEmpty),
                          field("revision", &PowerNetworkState::revision),
                          field("issued", &PowerNetworkState::issued)};
    }
};

using PowerStates = std::map<std::string, PowerNetworkState>;

// The power states of the vault slot; empty when the slot holds nothing. Throws a vault
// failure or "power_network_state_invalid".
PowerStates powerStates(const Server &server);
// Writes all power states to their slot; throws the vault's failure as it is.
void savePowerStates(const Server &server, const PowerStates &states);

// Stores a verified membership of the network unless it is older than the stored one, or
// another one with the same revision and issue time. Throws the codes of
// verifyPowerMembers, a vault failure or "power_membership_rollback".
void AcceptPowerMembers(const Server &server, const std::string &network, const std::optional<Signed> &packet);

// Switches the consent to power intents from the network's members: `value` is exactly
// "true" or "false". Throws a live-policy failure, "network_denied",
// "invalid_power_consent" or a vault failure.
void EnableNetworkPower(const Server &server, const std::string &network, const std::string &value);

} // namespace keystead
