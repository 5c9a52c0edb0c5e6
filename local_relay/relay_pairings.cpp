#include "local_relay/relay_pairings.h"

#include "app/common/base64.h"

namespace brevanta::test {

namespace {

RelayReply detail(int status, const char *text)
{
    return RelayReply::json({{"detail", text}}, status);
}

// The peer that the request packet's body names; empty when it names none.
QString requestPeer(const Json &packet)
{
    try {
        const QByteArray body = base64Decode(packet.at("body").get<QString>());
        return parseJson(body, std::size_t(body.size())).at("peer").get<QString>();
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace

RelayPairings::RelayPairings(RelayDouble &relay)
{
    relay.route(QStringLiteral("POST"), QStringLiteral("/api/security/pairings/*"),
                [this](const RelayRequest &request) { return submit(request); });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/security/pairings/*/result"),
                [this](const RelayRequest &request) { return result(request); });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/security/pairings/pending"),
                [this](const RelayRequest &) { return pending(); });
    relay.route(QStringLiteral("POST"), QStringLiteral("/api/security/pairings/*/response"),
                [this](const RelayRequest &request) { return respond(request); });
}

RelayReply RelayPairings::submit(const RelayRequest &request)
{
    const Json body = request.json();
    const Json *packet = jsonMember(body, "packet");
    const Json *target = jsonMember(body, "target");
    if (!packet || !packet->is_object() || !target || !target->is_string())
        return detail(422, "Invalid pairing request");
    const QString id = request.captures.at(0);
    const auto known = m_pairings.find(id);
    if (known != m_pairings.end())
        return known->second.packet == *packet ? RelayReply::json({{"ok", true}}) : detail(409, "Pairing exists");
    m_pairings[id] = Pairing{target->get<QString>(), requestPeer(*packet), *packet, std::nullopt};
    return RelayReply::json({{"ok", true}});
}

RelayReply RelayPairings::result(const RelayRequest &request) const
{
    const auto known = m_pairings.find(request.captures.at(0));
    if (known == m_pairings.end())
        return RelayReply::notFound();
    if (!known->second.response)
        return RelayReply::json({{"phase", "pending"}});
    return RelayReply::json({{"phase", "complete"}, {"packet", *known->second.response}});
}

RelayReply RelayPairings::pending() const
{
    Json items = Json::array();
    for (const auto &[id, pairing] : m_pairings) {
        if (!pairing.response)
            items.push_back({{"id", id}, {"peer", pairing.peer}, {"target", pairing.target}, {"packet", pairing.packet}});
    }
    return RelayReply::json({{"items", items}});
}

RelayReply RelayPairings::respond(const RelayRequest &request)
{
    const auto known = m_pairings.find(request.captures.at(0));
    if (known == m_pairings.end())
        return RelayReply::notFound();
    const Json body = request.json();
    const Json *packet = jsonMember(body, "packet");
    if (!packet || !packet->is_object())
        return detail(422, "Invalid pairing response");
    known->second.response = *packet;
    return RelayReply::json({{"ok", true}});
}

} // namespace brevanta::test
