/*
 * Keeps one packet per account and root id in nested maps, written by POST or by a direct publish
 * and read back by GET. Both handlers resolve the caller's account first, so the same root id can
 * hold a different packet in each account. Without access the account is the empty string for
 * every request, which is also the default of publish and packet.
 */
#include "local_relay/relay_power_routes.h"

#include "local_relay/relay_double.h"

namespace brevanta::local_relay {

RelayPowerMemberships::RelayPowerMemberships(RelayDouble &relay, std::optional<RelayAccess> access)
    : m_access(std::move(access))
{
    const QString pattern = QStringLiteral("/api/power-membership/*");
    relay.route(QStringLiteral("POST"), pattern, [this](const RelayRequest &request) {
        Json packet = request.object();
        const QString rootId = request.captures.at(0);
        // The packet is measured before it is moved into the map, and a refusal leaves the packet
        // kept earlier in place.
        if (m_access && !m_access->keepsRecord(account(request), QStringLiteral("power/") + rootId, RelayBudget::held(packet)))
            return RelayBudget::refusal();
        publish(rootId, std::move(packet), account(request));
        return RelayReply::json({{"ok", true}});
    });
    relay.route(QStringLiteral("GET"), pattern, [this](const RelayRequest &request) {
        const Json kept = packet(request.captures.at(0), account(request));
        return kept.is_null() ? relayRefusal(404, QStringLiteral("Запись управления питанием сети не найдена")) : RelayReply::json(kept);
    });
}

Json RelayPowerMemberships::packet(const QString &rootId, const QString &account) const
{
    // Looking up with find keeps a read from adding an empty account.
    const auto kept = m_packets.find(account);
    if (kept == m_packets.end())
        return Json();
    const auto found = kept->second.find(rootId);
    return found == kept->second.end() ? Json() : found->second;
}

QString RelayPowerMemberships::account(const RelayRequest &request) const
{
    return m_access ? m_access->accountOf(m_access->caller(request)) : QString();
}

} // namespace brevanta::local_relay
