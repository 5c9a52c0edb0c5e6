#include "security/broker/ops.h"
#include "security/broker/resource_result.h"
#include "security/broker/server.h"

namespace keystead::ops {

// Signs the result of a desktop action this device ran for an enrolled peer.
Reply desktopResult(Exchange &exchange)
{
    // An absent result is an empty object, which fails the checks like any other.
    const JsonValue result(exchange.request.resourceResult.value_or(JsonValue::Object{}));
    Reply reply;
    reply.set("allowed", true).set("signed", signResourceResult(exchange.server, result, false));
    return reply;
}

} // namespace keystead::ops
