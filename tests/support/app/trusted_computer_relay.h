#pragma once

#include "local_relay/relay_double.h"
#include "tests/support/app/local_relay_names.h"

namespace brevanta::test {

// The relay's answers a trusted computer `device` of `network` needs to come up: who it is, an
// empty device list, no network profile and the lease pulse; and a bridge that answers the token
// frame with "ready".
inline void serveTrustedComputer(RelayDouble &relay, const char *device = "dev1", const char *network = "net1")
{
    relay.route("GET", "/api/me", [device, network](const RelayRequest &) {
        return RelayReply::json({{"id", device}, {"network_id", network}, {"trusted", true}});
    });
    relay.route("GET", "/api/devices", [](const RelayRequest &) { return RelayReply::json(Json::array()); });
    relay.route("GET", "/api/network/profile", [](const RelayRequest &) { return RelayReply::notFound(); });
    relay.route("POST", "/api/auto-host/pulse", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    QObject::connect(&relay, &RelayDouble::bridgeConnected, &relay, [](RelayBridge *bridge) {
        QObject::connect(bridge, &RelayBridge::textReceived, bridge, [bridge] {
            if (bridge->received().size() == 1)
                bridge->send(Json{{"type", "ready"}});
        });
    });
}

} // namespace brevanta::test
