#include "security/broker/ops.h"
#include "security/broker/peer_public.h"
#include "security/broker/server.h"
#include "security/rejected.h"

namespace keystead::ops {

namespace {

DesktopIntent openAddressedIntent(const Server &server, const Wire &request, const std::string &senderKey)
{
    try {
        const DesktopIntent intent = OpenDesktop(*request.signed_, senderKey, server.unixNow());
        const bool addressed = intent.network == request.network && intent.sender == request.peer
            && intent.target == server.Policy().device;
        RejectUnless(addressed, "desktop_context_denied");
        return intent;
    } catch (...) {
        throw Rejected("desktop_context_denied");
    }
}

} // namespace

// Verifies a desktop intent that an enrolled peer addressed to this device.
Reply desktopOpen(Exchange &exchange)
{
    const Wire &request = exchange.request;
    RejectUnless(request.signed_.has_value(), "desktop_signature_required");
    const std::string senderKey = PeerPublic(exchange.server, request.network, request.peer);
    Reply reply;
    reply.set("allowed", true).set("desktop", openAddressedIntent(exchange.server, request, senderKey));
    return reply;
}

} // namespace keystead::ops
