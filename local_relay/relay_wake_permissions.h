#pragma once

#include "app/common/json.h"

#include <QString>

#include <functional>
#include <map>

namespace brevanta::test {

class RelayDouble;

// The relay's owner wake permissions: POST "/api/wake-permission" keeps the signed permission
// of the computer that signed it and answers {"saved", "generation"}; GET
// "/api/wake-permission/<device id>" serves the one kept as {"signed"} (404 while there is none).
class RelayWakePermissions
{
public:
    explicit RelayWakePermissions(RelayDouble &relay);

    // The signed permission kept for `deviceId`, or null.
    Json permission(const QString &deviceId) const;
    // How many permissions were posted.
    int posts() const { return m_posts; }

    // Answers a post in place of keeping it, when set.
    std::function<Json(const Json &posted)> answer;

private:
    std::map<QString, Json> m_kept;
    int m_posts = 0;
};

} // namespace brevanta::test
