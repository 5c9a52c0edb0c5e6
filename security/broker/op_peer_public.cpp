#include "security/broker/ops.h"
#include "security/broker/peer_public.h"
#include "security/broker/server.h"

namespace keystead::ops {

// The proven public key of an enrolled peer.
Reply peerPublic(Exchange &exchange)
{
    Reply reply;
    reply.set("allowed", true)
        .set("public_key", PeerPublic(exchange.server, exchange.request.network, exchange.request.peer));
    return reply;
}

} // namespace keystead::ops
