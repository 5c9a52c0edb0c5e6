#pragma once

#include "security/desktop_intent.h"
#include "security/signed_record.h"

namespace keystead {

class Server;

// Signs one of this device's desktop intents with the device key: toward a peer whose
// grant is in force (both ends of its window inclusive), or toward this device itself for
// the four wake actions that configure it. Throws "desktop_request_denied", a live-policy
// failure, "desktop_peer_denied", or the codes of Decode and Sign.
Signed PrepareDesktop(const Server &server, const DesktopIntent &intent);

} // namespace keystead
