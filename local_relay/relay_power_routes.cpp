#include "local_relay/relay_power_routes.h"

#include "local_relay/relay_double.h"

namespace brevanta::test {

RelayPowerMemberships::RelayPowerMemberships(RelayDouble &relay)
{
    const QString pattern = QStringLiteral("/api/power-membership/*");
    relay.route(QStringLiteral("POST"), pattern, [this](const RelayRequest &request) {
        publish(request.captures.at(0), request.json());
        return RelayReply::json({{"ok", true}});
    });
    relay.route(QStringLiteral("GET"), pattern, [this](const RelayRequest &request) {
        const Json kept = packet(request.captures.at(0));
        return kept.is_null() ? RelayReply::notFound() : RelayReply::json(kept);
    });
}

Json RelayPowerMemberships::packet(const QString &rootId) const
{
    const auto found = m_packets.find(rootId);
    return found == m_packets.end() ? Json() : found->second;
}

} // namespace brevanta::test
