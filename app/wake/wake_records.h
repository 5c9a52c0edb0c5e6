#pragma once

#include "app/common/json.h"
#include "app/wake/wake_modes.h"
#include "app/wake/wake_proof.h"
#include "app/wake/wake_route.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace brevanta {

// A route with the proof that a real wake over it succeeded, kept per target device.
struct VerifiedWakeTarget
{
    WakeRoute route;
    WakeProof proof;
};

// What a capability check of one target found.
struct WakeCheckPlan
{
    WakeRoute route;
    Json inspection; // the target's "power.inspect" report, as received
    std::int64_t generation = 0; // of the owner's wake permission the check verified
};

// One verified answer of the target to a probe.
struct WakeObservation
{
    QString network;
    QString target;
    QString key; // the target key verified for this answer
    QString nonce; // the probe's, echoed
    QString configuration; // the target's current wake configuration digest
    QString boot; // the target's current boot id
    std::optional<QString> preparedTest; // the power test the target armed or ran
    std::optional<WakeMode> confirmedMode; // the mode it confirms it returned from
    bool ready = false; // ready for delegated work
    bool probeCompleted = false;
    std::optional<std::int64_t> sleepCounter;
    std::optional<std::int64_t> hibernateCounter;
};

} // namespace brevanta
