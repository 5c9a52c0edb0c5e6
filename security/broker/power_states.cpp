#include "security/broker/power_states.h"

#include "security/broker/power_membership.h"
#include "security/broker/server.h"
#include "security/encoding.h"
#include "security/rejected.h"

namespace keystead {

namespace {

const std::string &powerStateSlot()
{
    static const std::string slot =
        "orvendal-device-v1-" + Hash(AsBytes("native-power-networks-v1")) + ".state";
    return slot;
}

bool isRollback(const PowerNetworkState &stored, const PowerMembershipRecord &membership, const Signed &packet)
{
    if (membership.revision != stored.revision)
        return membership.revision < stored.revision;
    if (membership.issued != stored.issued)
        return membership.issued < stored.issued;
    return stored.packet && stored.packet->body != packet.body;
}

} // namespace

PowerStates powerStates(const Server &server)
{
    const std::optional<std::string> stored = server.ReadState(powerStateSlot());
    if (!stored)
        return {};
    Map<PowerNetworkState> states;
    try {
        Strict(*stored, states);
    } catch (...) {
        throw Rejected("power_network_state_invalid");
    }
    RejectUnless(states.has_value(), "power_network_state_invalid");
    return *states;
}

void savePowerStates(const Server &server, const PowerStates &states)
{
    server.WriteState(powerStateSlot(), Canonical(Map<PowerNetworkState>(states)));
}

void AcceptPowerMembers(const Server &server, const std::string &network, const std::optional<Signed> &packet)
{
    const PowerMembershipRecord membership = verifyPowerMembers(server, network, packet);
    PowerStates states = powerStates(server);
    PowerNetworkState &state = states[network];
    RejectUnless(!isRollback(state, membership, *packet), "power_membership_rollback");
    state.packet = packet;
    state.revision = membership.revision;
    state.issued = membership.issued;
    savePowerStates(server, states);
}

void EnableNetworkPower(const Server &server, const std::string &network, const std::string &value)
{
    RejectUnless(server.livePolicy().network(network) != nullptr, "network_denied");
    RejectUnless(value == "true" || value == "false", "invalid_power_consent");
    PowerStates states = powerStates(server);
    states[network].enabled = value == "true";
    savePowerStates(server, states);
}

} // namespace keystead
