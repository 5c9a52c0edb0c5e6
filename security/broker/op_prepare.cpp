#include "security/broker/ops.h"
#include "security/broker/server.h"
#include "security/rejected.h"

namespace keystead::ops {

// Signs the envelope of one of this computer's own commands.
Reply prepare(Exchange &exchange)
{
    RejectUnless(exchange.request.intent.has_value(), "missing_intent");
    Reply reply;
    reply.set("allowed", true).set("envelope", exchange.server.Prepare(*exchange.request.intent));
    return reply;
}

} // namespace keystead::ops
