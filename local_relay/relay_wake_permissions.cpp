#include "local_relay/relay_wake_permissions.h"

#include "app/common/json_members.h"
#include "app/trust/pairing_records.h"
#include "local_relay/relay_double.h"

namespace brevanta::local_relay {

RelayWakePermissions::RelayWakePermissions(RelayDouble &relay, std::optional<RelayAccess> access)
    : m_access(std::move(access))
{
    relay.route(QStringLiteral("POST"), QStringLiteral("/api/wake-permission"), [this](const RelayRequest &request) {
        ++m_posts;
        const Json posted = request.json();
        if (answer)
            return RelayReply::json(answer(posted));
        const Json result = decodeRecordBody(posted);
        m_kept[account(request)][jsonMemberText(result, "sender")] = posted;
        return RelayReply::json({{"saved", true}, {"generation", result.at("result").at("generation")}});
    });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/wake-permission/*"), [this](const RelayRequest &request) {
        const Json kept = permission(request.captures.at(0), account(request));
        return kept.is_null() ? RelayReply::notFound() : RelayReply::json(Json{{"signed", kept}});
    });
}

Json RelayWakePermissions::permission(const QString &deviceId, const QString &account) const
{
    const auto kept = m_kept.find(account);
    if (kept == m_kept.end())
        return Json();
    const auto found = kept->second.find(deviceId);
    return found == kept->second.end() ? Json() : found->second;
}

QString RelayWakePermissions::account(const RelayRequest &request) const
{
    return m_access ? m_access->accountOf(m_access->caller(request)) : QString();
}

} // namespace brevanta::local_relay
