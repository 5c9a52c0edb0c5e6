#include "security/broker/invitations.h"
#include "security/broker/ops.h"
#include "security/broker/server.h"

namespace keystead::ops {

// Issues a one-time invitation into the network and answers its pairing link.
Reply peerInvite(Exchange &exchange)
{
    const Invitation invitation = Invite(exchange.server, exchange.request.network);
    Reply reply;
    reply.set("allowed", true).set("link", pairLink(invitation)).set("expires", invitation.expires);
    return reply;
}

} // namespace keystead::ops
