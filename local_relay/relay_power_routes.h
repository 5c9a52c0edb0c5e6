#pragma once

#include "app/common/json.h"

#include <QString>

#include <map>

namespace brevanta::test {

class RelayDouble;

// The relay's network power memberships: POST "/api/power-membership/<root id>" keeps the
// packet of that root, GET answers the one kept (404 while there is none).
class RelayPowerMemberships
{
public:
    explicit RelayPowerMemberships(RelayDouble &relay);

    // Serves `packet` under `rootId` as if its owner had published it.
    void publish(const QString &rootId, Json packet) { m_packets[rootId] = std::move(packet); }
    // The packet kept under `rootId`, or null.
    Json packet(const QString &rootId) const;

private:
    std::map<QString, Json> m_packets;
};

} // namespace brevanta::test
