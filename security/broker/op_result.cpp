#include "security/broker/durable_dispatch.h"
#include "security/broker/ops.h"

namespace keystead::ops {

// The receipt of a command dispatched before; nothing runs again.
Reply result(Exchange &exchange)
{
    return AnswerAdmitted(exchange, EngineCall::Result);
}

} // namespace keystead::ops
