#include "security/broker/ops.h"
#include "security/broker/power_peers.h"
#include "security/broker/server.h"
#include "security/rejected.h"

namespace keystead::ops {

// Signs one of this device's power intents toward a power peer.
Reply powerPrepare(Exchange &exchange)
{
    RejectUnless(exchange.request.desktop.has_value(), "missing_power_intent");
    Reply reply;
    reply.set("allowed", true).set("signed", PreparePower(exchange.server, *exchange.request.desktop));
    return reply;
}

} // namespace keystead::ops
