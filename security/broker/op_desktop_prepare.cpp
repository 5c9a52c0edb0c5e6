#include "security/broker/desktop_signing.h"
#include "security/broker/ops.h"
#include "security/broker/server.h"
#include "security/rejected.h"

namespace keystead::ops {

// Signs one of this device's desktop intents.
Reply desktopPrepare(Exchange &exchange)
{
    RejectUnless(exchange.request.desktop.has_value(), "missing_desktop_intent");
    Reply reply;
    reply.set("allowed", true).set("signed", PrepareDesktop(exchange.server, *exchange.request.desktop));
    return reply;
}

} // namespace keystead::ops
