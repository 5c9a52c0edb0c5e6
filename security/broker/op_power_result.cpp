#include "security/broker/ops.h"
#include "security/broker/resource_result.h"
#include "security/broker/server.h"

namespace keystead::ops {

// Signs the result of a power action this device ran for a consenting power peer.
Reply powerResult(Exchange &exchange)
{
    // An absent result is an empty object, which fails the checks like any other.
    const JsonValue result(exchange.request.resourceResult.value_or(JsonValue::Object{}));
    Reply reply;
    reply.set("allowed", true).set("signed", signResourceResult(exchange.server, result, true));
    return reply;
}

} // namespace keystead::ops
