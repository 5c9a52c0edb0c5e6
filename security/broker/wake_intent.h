#pragma once

#include <string>

#include "security/desktop_intent.h"

namespace keystead {

class Server;
struct Wire;

// The key a wake requester signs with: this device's own key for a network of its live
// policy, else the key of the consenting power peer. Throws a live-policy failure,
// "network_denied", or what PowerPeer throws.
std::string wakePeerPublic(const Server &server, const std::string &network, const std::string &peer);

// A requester's signed intent of `action`, opened with its key.
struct WakeIntent
{
    std::string requesterKey;
    DesktopIntent intent;
};

// Opens the request's `signed` intent from `peer` and checks that it is `action` in the
// request's network, addressed to this device. Throws Rejected "wake_request_denied".
WakeIntent wakeIntent(const Server &server, const Wire &request, const std::string &action);

} // namespace keystead
