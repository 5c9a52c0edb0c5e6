#pragma once

#include "app/common/json.h"

#include <QString>

#include <cstdint>

namespace brevanta {

// The identifiers remote wake stores or sends, each derived from wakeDigest and wakeNonce
// exactly so: requesters and journals of other builds must arrive at the same names.

// Vault slots of the requester.
QString automaticRouteSlot(const QString &hostId);
QString targetSlot(const QString &hostId);
QString verifiedTargetsSlot();
QString explicitWakeSlot(const QString &hostId);
QString pendingWakeTasksSlot();
QString frozenRequestSlot(const QString &commandId);
// Chunk `index` (from 0) of the saved request `requestDigest` of a command.
QString payloadChunkSlot(const QString &commandId, const QString &requestDigest, std::int64_t index);

// Automatic route set-up.
QString setupAttemptId();
// The command id of the `index`-th (from 0) set-up request of an attempt.
QString setupCommandId(const QString &attemptId, std::int64_t index, const QString &deviceId, const QString &action);
// Changes whenever anything the automatic route of a host rests on changes, this build included.
QString automaticRouteBinding(const QString &hostId, const QString &targetKey, std::int64_t permissionGeneration,
                              const QString &permissionConfiguration, const Json &inspectedInterfaces,
                              const QString &applicationVersion);

// Wake-before-send.
QString savedRequestDigest(const Json &request);
QString journalBinding(const QString &routeBinding, const QString &requestDigest);
QString wakeSignalId(const QString &routeBinding, const QString &commandId);

// Wake test, button wake and reservation.
QString wakeTestId();
QString testPortId();
QString buttonWakeSignalId();
QString reservationCommandId(const QString &signalId, const QString &routeBinding);

} // namespace brevanta
