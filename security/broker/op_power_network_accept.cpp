#include "security/broker/ops.h"
#include "security/broker/power_states.h"
#include "security/broker/server.h"

namespace keystead::ops {

// Keeps a newer power membership of the network, signed by its owner.
Reply powerNetworkAccept(Exchange &exchange)
{
    AcceptPowerMembers(exchange.server, exchange.request.network, exchange.request.signed_);
    Reply reply;
    reply.set("allowed", true);
    return reply;
}

} // namespace keystead::ops
