/*
 * Fills a NetworkLink for a screen test from a plain struct in one call, so each test names only
 * the fields that differ from a signed-out, untrusted link.
 */
#pragma once

#include "app/common/json.h"
#include "app/network/network_link.h"

#include <optional>

namespace brevanta::test {

// The link state a screen test starts from, set in this one place.
struct LinkState
{
    bool signedIn = false;
    bool trusted = false;
    std::optional<QString> deviceId;
    std::optional<QString> username;
    std::optional<QString> stepUpToken;
    std::optional<double> stepUpExpires;
    JsonArray devices;
};

inline void setLinkState(NetworkLink &link, const LinkState &state)
{
    // The network id follows signedIn: "net1" when true, none when false.
    link.setStateForTest({.deviceId = state.deviceId,
                          .networkId = state.signedIn ? std::optional<QString>(QStringLiteral("net1")) : std::nullopt,
                          .username = state.username,
                          .signedIn = state.signedIn,
                          .trusted = state.trusted,
                          .stepUpToken = state.stepUpToken,
                          .stepUpExpires = state.stepUpExpires,
                          .devices = state.devices});
    // Notified last, so a listener that reads the link finds the new state.
    link.notifyListeners();
}

} // namespace brevanta::test
