#include "security/broker/ops.h"
#include "security/broker/power_peers.h"
#include "security/broker/server.h"

namespace keystead::ops {

// The key of a power peer of the network, whatever the consent.
Reply powerPeer(Exchange &exchange)
{
    Reply reply;
    reply.set("allowed", true)
        .set("public_key", PowerIdentity(exchange.server, exchange.request.network, exchange.request.peer));
    return reply;
}

} // namespace keystead::ops
