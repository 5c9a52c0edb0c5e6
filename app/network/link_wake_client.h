#pragma once

#include "app/wake/remote_wake_client.h"

#include <memory>

namespace brevanta {

class NetworkLink;

// The wake client's view of `link`, with a device-action requester of its own. Every accessor
// fails once the link is gone.
std::shared_ptr<WakeClientLink> wakeClientLink(NetworkLink &link);

// The live shared wake client of `link` with one more user, made when there is none or the last
// one was disposed; give it back with release().
RemoteWakeClient &acquireWakeClient(NetworkLink &link);

// The link's own use of its wake client: taken on the first call, once its network power trust is
// ready, and kept until the link is disposed. Each call starts the automatic route set-up, whose
// failures wait for the next publish.
void configureLinkWakeRoutes(NetworkLink &link);
// Gives the link's own use back, if it took one.
void releaseLinkWakeClient(NetworkLink &link);
// The client the link holds its own use of; none before the first set-up.
RemoteWakeClient *linkWakeClient(const NetworkLink &link);

} // namespace brevanta
