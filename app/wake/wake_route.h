#pragma once

#include "app/common/json.h"
#include "app/wake/wake_modes.h"

#include <QString>

#include <optional>

namespace brevanta {

// One configured path by which a target computer can be woken. Routes are compared by their
// binding only.
struct WakeRoute
{
    QString id; // the mediator's wake profile id
    QString network;
    QString target;
    QString targetKey; // base64, as this device knew it when the route was made
    QString mediator;
    QString mediatorKey;
    QString configuration; // the target's wake configuration digest
    QString revision; // the mediator's revision of the profile
    WakeMethod method = WakeMethod::Wol;

    // Exactly the nine keys "id", "network", "target", "target_key", "mediator", "mediator_key",
    // "configuration", "revision", "method", in this order, every value a string.
    Json toJson() const;
    // Nothing unless the first eight are strings and "method" is one of the method names.
    static std::optional<WakeRoute> fromJson(const Json &json);

    // wakeDigest of the list of the nine values in key order: changes with any one of them.
    QString binding() const;
};

} // namespace brevanta
