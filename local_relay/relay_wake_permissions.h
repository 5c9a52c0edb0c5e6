#pragma once

#include "app/common/json.h"
#include "local_relay/relay_access.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace brevanta::local_relay {

class RelayDouble;

// The relay's owner wake permissions: POST "/api/wake-permission" keeps the signed permission
// of the computer that signed it and answers {"saved", "generation"}; GET
// "/api/wake-permission/<device id>" serves the one kept as {"signed"} (404 while there is none).
// Given the sign-ins' `access`, each account keeps and reads its own.
class RelayWakePermissions
{
public:
    explicit RelayWakePermissions(RelayDouble &relay, std::optional<RelayAccess> access = std::nullopt);

    // The signed permission kept for `deviceId` in `account` (the one account of a double without
    // access), or null.
    Json permission(const QString &deviceId, const QString &account = QString()) const;
    // How many permissions were posted.
    int posts() const { return m_posts; }

    // Answers a post in place of keeping it, when set.
    std::function<Json(const Json &posted)> answer;

private:
    // The account the caller signed in to; empty without access.
    QString account(const RelayRequest &request) const;

    std::optional<RelayAccess> m_access;
    // Account to device to its signed permission.
    std::map<QString, std::map<QString, Json>> m_kept;
    int m_posts = 0;
};

} // namespace brevanta::local_relay
