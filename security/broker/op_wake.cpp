#include "security/broker/ops.h"
#include "security/broker/server.h"
#include "security/broker/wake_amt.h"

namespace keystead::ops {

// Every wake op goes through the one wake handler, which tells them apart.
Reply wake(Exchange &exchange)
{
    Reply reply = WakeAMT(exchange.server, exchange.request);
    reply.set("allowed", true);
    return reply;
}

} // namespace keystead::ops
