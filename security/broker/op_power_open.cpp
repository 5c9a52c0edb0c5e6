#include "security/broker/ops.h"
#include "security/broker/power_peers.h"
#include "security/broker/server.h"

namespace keystead::ops {

// Verifies a power intent that a power peer addressed to this computer.
Reply powerOpen(Exchange &exchange)
{
    const Wire &request = exchange.request;
    Reply reply;
    reply.set("allowed", true)
        .set("desktop", OpenPower(exchange.server, request.network, request.peer, request.signed_));
    return reply;
}

} // namespace keystead::ops
