#include "security/broker/enrolment.h"
#include "security/broker/ops.h"
#include "security/broker/server.h"
#include "security/rejected.h"

namespace keystead::ops {

// Enrols the remote control of a pair request and answers the pair response.
Reply peerEnroll(Exchange &exchange)
{
    const auto &pair = exchange.request.pair;
    RejectUnless(pair.has_value(), "missing_pair_packet");
    Reply reply;
    reply.set("allowed", true).set("pair", Enroll(exchange.server, pair->body, pair->mac));
    return reply;
}

} // namespace keystead::ops
