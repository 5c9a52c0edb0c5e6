#include "security/broker/durable_dispatch.h"
#include "security/broker/ops.h"

namespace keystead::ops {

// Admits a signed command, lets the client run it between the interim line and its
// `finish` line, and answers the signed receipt.
Reply dispatch(Exchange &exchange)
{
    return AnswerAdmitted(exchange, EngineCall::Execute);
}

} // namespace keystead::ops
