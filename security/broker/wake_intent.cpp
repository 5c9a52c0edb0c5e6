/*
 * Finds the key a wake requester must sign with, then opens its signed intent with that key and
 * ties the intent to the request that carried it. The key is returned beside the intent so that
 * later checks can compare against the same one.
 */
#include "security/broker/wake_intent.h"

#include "security/broker/power_peers.h"
#include "security/broker/server.h"
#include "security/broker/wire.h"
#include "security/rejected.h"

namespace keystead {

std::string wakePeerPublic(const Server &server, const std::string &network, const std::string &peer)
{
    if (peer != server.Policy().device)
        return PowerPeer(server, network, peer);
    const LocalPolicy policy = server.livePolicy();
    RejectUnless(policy.network(network) != nullptr, "network_denied");
    return policy.deviceKey;
}

WakeIntent wakeIntent(const Server &server, const Wire &request, const std::string &action)
{
    // The key lookup sits inside the try, so even its "network_denied" leaves as
    // "wake_request_denied".
    try {
        WakeIntent opened;
        opened.requesterKey = wakePeerPublic(server, request.network, request.peer);
        RejectUnless(request.signed_.has_value(), "wake_request_denied");
        opened.intent = OpenDesktop(*request.signed_, opened.requesterKey, server.unixNow());
        const DesktopIntent &intent = opened.intent;
        // A good signature alone would also admit an intent signed for another action, network or
        // target device.
        RejectUnless(intent.action == action && intent.network == request.network && intent.sender == request.peer
                         && intent.target == server.Policy().device,
                     "wake_request_denied");
        return opened;
    } catch (...) {
        throw Rejected("wake_request_denied");
    }
}

} // namespace keystead
