#include "security/broker/ops.h"
#include "security/broker/peer_grants.h"
#include "security/broker/server.h"

namespace keystead::ops {

// Disables an enrolled peer's grant.
Reply peerRevoke(Exchange &exchange)
{
    RevokePeer(exchange.server, exchange.request.network, exchange.request.peer);
    Reply reply;
    reply.set("allowed", true);
    return reply;
}

} // namespace keystead::ops
