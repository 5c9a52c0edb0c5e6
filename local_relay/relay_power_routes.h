#pragma once

#include "app/common/json.h"
#include "local_relay/relay_access.h"

#include <QString>

#include <map>
#include <optional>

namespace brevanta::local_relay {

class RelayDouble;

// The relay's network power memberships: POST "/api/power-membership/<root id>" keeps the
// packet of that root, GET answers the one kept (404 while there is none). Given the sign-ins'
// `access`, each account keeps and reads its own.
class RelayPowerMemberships
{
public:
    explicit RelayPowerMemberships(RelayDouble &relay, std::optional<RelayAccess> access = std::nullopt);

    // Serves `packet` under `rootId` in `account` (the one account of a double without access) as
    // if its owner had published it.
    void publish(const QString &rootId, Json packet, const QString &account = QString())
    {
        m_packets[account][rootId] = std::move(packet);
    }
    // The packet kept under `rootId` in `account`, or null.
    Json packet(const QString &rootId, const QString &account = QString()) const;

private:
    // The account the caller signed in to; empty without access.
    QString account(const RelayRequest &request) const;

    std::optional<RelayAccess> m_access;
    // Account to root id to its packet.
    std::map<QString, std::map<QString, Json>> m_packets;
};

} // namespace brevanta::local_relay
