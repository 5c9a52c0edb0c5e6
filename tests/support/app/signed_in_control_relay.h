#pragma once

#include "local_relay/relay_double.h"
#include "tests/support/app/local_relay_names.h"

namespace brevanta::test {

// The relay's answers a remote control's restore needs: the control "p1" of network "n1", signed
// in as "anna" but not yet trusted, no devices, no sign-in methods, and owner recovery not ready.
inline void serveSignedInControl(RelayDouble &relay)
{
    relay.route("GET", "/api/me", [](const RelayRequest &) {
        return RelayReply::json({{"id", "p1"}, {"network_id", "n1"}, {"trusted", false}, {"username", "anna"}});
    });
    relay.route("GET", "/api/devices", [](const RelayRequest &) { return RelayReply::json(Json::array()); });
    relay.route("GET", "/api/auth/methods", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    relay.route("GET", "/api/auth/owner-recovery/status", [](const RelayRequest &) {
        return RelayReply::json(Json{{"detail", "later"}}, 503);
    });
}

} // namespace brevanta::test
