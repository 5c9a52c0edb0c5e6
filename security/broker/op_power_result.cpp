#include "security/broker/ops.h"
#include "security/broker/resource_result.h"
#include "security/broker/server.h"

namespace keystead::ops {

// Signs the result of a power action this device ran for a consenting power peer.
Reply powerResult(Exchange &exchange)
{
    const JsonValue result = exchange.request.resourceResult.value_or(JsonValue());
    Reply reply;
    reply.set("allowed", true).set("signed", signResourceResult(exchange.server, result, true));
    return reply;
}

} // namespace keystead::ops
