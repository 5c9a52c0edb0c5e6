#pragma once

#include "app/common/json.h"
#include "app/wake/wake_modes.h"
#include "app/wake/wake_route.h"
#include "app/wake/wake_time.h"

#include <QString>

#include <chrono>
#include <optional>

namespace brevanta {

// How long a fresh proof holds: seven days.
inline constexpr std::chrono::seconds wakeProofLifetime{604800};

// The record of one successful real wake test over a route.
struct WakeProof
{
    QString binding; // of the route that was tested
    QString testId;
    WakeMode mode = WakeMode::Sleep;
    WakeTime checked; // when the test succeeded
    WakeTime expires;

    // A proof of a test that succeeded at `checked`, expiring wakeProofLifetime later.
    static WakeProof fresh(QString binding, QString testId, WakeMode mode, WakeTime checked);

    // Exactly "binding", "test_id", "mode", "checked", "expires", in this order.
    Json toJson() const;
    // Nothing unless the four texts are strings, both times parse and "mode" is a mode name.
    static std::optional<WakeProof> fromJson(const Json &json);

    // Whether it proves `route` at `now`: the same binding, checked <= now < expires.
    bool validFor(const WakeRoute &route, WakeTime now) const;
};

} // namespace brevanta
