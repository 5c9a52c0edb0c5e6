#include "local_relay/relay_wake_permissions.h"

#include "app/common/json_members.h"
#include "app/trust/pairing_records.h"
#include "local_relay/relay_double.h"

namespace brevanta::test {

RelayWakePermissions::RelayWakePermissions(RelayDouble &relay)
{
    relay.route(QStringLiteral("POST"), QStringLiteral("/api/wake-permission"), [this](const RelayRequest &request) {
        ++m_posts;
        const Json posted = request.json();
        if (answer)
            return RelayReply::json(answer(posted));
        const Json result = decodeRecordBody(posted);
        m_kept[jsonMemberText(result, "sender")] = posted;
        return RelayReply::json({{"saved", true}, {"generation", result.at("result").at("generation")}});
    });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/wake-permission/*"), [this](const RelayRequest &request) {
        const Json kept = permission(request.captures.at(0));
        return kept.is_null() ? RelayReply::notFound() : RelayReply::json(Json{{"signed", kept}});
    });
}

Json RelayWakePermissions::permission(const QString &deviceId) const
{
    const auto found = m_kept.find(deviceId);
    return found == m_kept.end() ? Json() : found->second;
}

} // namespace brevanta::test
