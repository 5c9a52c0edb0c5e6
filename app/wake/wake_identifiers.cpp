/*
 * Builds the identifiers of remote wake from fixed prefixes, digests and nonces. Those made from a
 * digest are repeatable: the same inputs lead back to the same slot or command, so a later call
 * can find what an earlier one stored. Those made from a nonce are fresh on each call, so the
 * caller must keep them. Where several inputs are digested, they go in as one JSON array, whose
 * order is part of the result.
 */
#include "app/wake/wake_identifiers.h"

#include "app/wake/wake_digest.h"

namespace brevanta {

QString automaticRouteSlot(const QString &hostId)
{
    return QStringLiteral("automatic-route-") + wakeDigest(hostId);
}

QString targetSlot(const QString &hostId)
{
    return QStringLiteral("target-") + wakeDigest(hostId);
}

QString verifiedTargetsSlot()
{
    return QStringLiteral("verified-targets-v2");
}

QString explicitWakeSlot(const QString &hostId)
{
    return QStringLiteral("explicit-wake-") + wakeDigest(hostId);
}

QString pendingWakeTasksSlot()
{
    return QStringLiteral("pending-wake-tasks-v2");
}

QString frozenRequestSlot(const QString &commandId)
{
    return QStringLiteral("frozen-") + wakeDigest(commandId);
}

QString payloadChunkSlot(const QString &commandId, const QString &requestDigest, std::int64_t index)
{
    // The index stays outside the digest, so the chunks of one request share everything up to
    // their ending, "-0", "-1" and so on.
    return QStringLiteral("payload-") + wakeDigest(Json::array({commandId, requestDigest})) + u'-'
           + QString::number(index);
}

QString setupAttemptId()
{
    return QStringLiteral("setup-") + wakeNonce();
}

QString setupCommandId(const QString &attemptId, std::int64_t index, const QString &deviceId, const QString &action)
{
    // Shares its prefix with attempt ids but carries 64 digits after it instead of 48, so the two
    // cannot coincide.
    return QStringLiteral("setup-") + wakeDigest(Json::array({attemptId, index, deviceId, action}));
}

QString automaticRouteBinding(const QString &hostId, const QString &targetKey, std::int64_t permissionGeneration,
                              const QString &permissionConfiguration, const Json &inspectedInterfaces,
                              const QString &applicationVersion)
{
    return wakeDigest(Json::array({hostId, targetKey, permissionGeneration, permissionConfiguration,
                                   inspectedInterfaces, applicationVersion}));
}

QString savedRequestDigest(const Json &request)
{
    return wakeDigest(request);
}

QString journalBinding(const QString &routeBinding, const QString &requestDigest)
{
    return wakeDigest(Json::array({routeBinding, requestDigest}));
}

QString wakeSignalId(const QString &routeBinding, const QString &commandId)
{
    // Cut to 48 of the digest's 64 digits, which makes 53 characters in all, the same form that
    // wakeTestId gives.
    return QStringLiteral("wake-") + wakeDigest(Json::array({routeBinding, commandId})).left(48);
}

QString wakeTestId()
{
    return QStringLiteral("wake-") + wakeNonce();
}

QString testPortId()
{
    return QStringLiteral("test-only-") + wakeNonce();
}

QString buttonWakeSignalId()
{
    return QStringLiteral("button-wake-") + wakeNonce();
}

QString reservationCommandId(const QString &signalId, const QString &routeBinding)
{
    return QStringLiteral("reserve-") + wakeDigest(Json::array({signalId, routeBinding}));
}

} // namespace brevanta
