#include "security/broker/ops.h"
#include "security/broker/power_membership.h"
#include "security/broker/server.h"

namespace keystead::ops {

// Issues a fresh power membership of a network this computer owns.
Reply powerNetworkMembers(Exchange &exchange)
{
    const IssuedMembership issued = PowerMembership(exchange.server, exchange.request.network);
    Reply reply;
    reply.set("allowed", true).set("owner_key", issued.ownerKey).set("signed", issued.membership);
    return reply;
}

} // namespace keystead::ops
