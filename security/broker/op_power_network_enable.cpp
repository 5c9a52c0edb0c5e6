#include "security/broker/ops.h"
#include "security/broker/power_states.h"
#include "security/broker/server.h"

namespace keystead::ops {

// Switches the consent to power intents from the network's members.
Reply powerNetworkEnable(Exchange &exchange)
{
    EnableNetworkPower(exchange.server, exchange.request.network, exchange.request.value);
    Reply reply;
    reply.set("allowed", true);
    return reply;
}

} // namespace keystead::ops
