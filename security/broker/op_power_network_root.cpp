#include "security/broker/ops.h"
#include "security/broker/server.h"
#include "security/rejected.h"

namespace keystead::ops {

// The owner key of one of this computer's networks, from policy.json as it is now.
Reply powerNetworkRoot(Exchange &exchange)
{
    const LocalPolicy policy = exchange.server.livePolicy();
    const NetworkPolicy *network = policy.network(exchange.request.network);
    RejectUnless(network != nullptr, "network_denied");
    Reply reply;
    reply.set("allowed", true).set("owner_key", network->ownerKey);
    return reply;
}

} // namespace keystead::ops
