#pragma once

#include <QString>
#include <QUrl>

namespace brevanta {

// Whether `id` has the shape of a device, network or peer id: 1 to 100 of A-Z, a-z, 0-9, "_", "-".
bool validRelayId(const QString &id);

// `id` as one segment of a relay path, percent-encoded; an id of any other shape fails with
// `refusal`, so that no reply or file can steer a request elsewhere.
QString relayIdSegment(const QString &id, const QString &refusal);

// Whether `address` names this machine as "127.0.0.1" or "localhost": the only hosts that plain
// HTTP may reach.
bool loopbackHost(const QUrl &address);

// Whether a POST to `path` (as the caller gave it, with its leading "/") carries a command to a
// computer: "/api/commands", "/api/conversations/<id>/commands", "/api/jobs/<id>/stop" or
// "/api/jobs/<id>/reply".
bool isCommandRoute(const QString &path);

} // namespace brevanta
