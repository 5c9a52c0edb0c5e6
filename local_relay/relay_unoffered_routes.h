#pragma once

namespace brevanta::local_relay {

class RelayDouble;

// The relay's routes for services the stand-in has nothing to offer for, answered as a relay
// without them answers: sign-in through the browser (POST "/api/auth/flows", a flow's "result",
// "ack" and "cancel", and the browser's page "/api/auth/browser/<flow>"), which its sign-in
// methods do not offer, and desktop updates, of which none is published ("latest.json" of a role
// and the artifacts are 404 with a detail).
void routeUnofferedServices(RelayDouble &relay);

} // namespace brevanta::local_relay
