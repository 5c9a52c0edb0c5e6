/*
 * Holds pairing requests in one in-memory map, keyed by the id captured from the path, and serves
 * four routes over it. A submission stores a packet without a response and the pending list shows
 * it. Answering fills the response, which takes the pairing off that list and turns the result
 * route from "pending" to "complete". The account stored at submission is compared with the
 * caller's on later requests.
 */
#include "local_relay/relay_pairings.h"

#include "app/common/base64.h"
#include "local_relay/relay_fields.h"

namespace brevanta::local_relay {

namespace {

const QString pairingNotFound = QStringLiteral("Подключение не найдено");

// The peer that the request packet's body names; empty when it names none.
QString requestPeer(const Json &packet)
{
    // A missing body, unreadable JSON or a missing peer throws, and each ends as an empty peer.
    // The packet is then still stored and listed, just without a name for its peer.
    try {
        const QByteArray body = base64Decode(packet.at("body").get<QString>());
        return parseJson(body, std::size_t(body.size())).at("peer").get<QString>();
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace

RelayPairings::RelayPairings(RelayDouble &relay, std::optional<RelayAccess> access)
    : m_access(std::move(access))
{
    // The four patterns differ from each other in method or in number of segments, so "pending" is
    // not taken for an id. The handlers hold `this`, so this object must stay in place as long as
    // the relay can call them.
    relay.route(QStringLiteral("POST"), QStringLiteral("/api/security/pairings/*"),
                [this](const RelayRequest &request) { return submit(request); });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/security/pairings/*/result"),
                [this](const RelayRequest &request) { return result(request); });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/security/pairings/pending"),
                [this](const RelayRequest &request) { return pending(request); });
    relay.route(QStringLiteral("POST"), QStringLiteral("/api/security/pairings/*/response"),
                [this](const RelayRequest &request) { return respond(request); });
}

QString RelayPairings::account(const RelayRequest &request) const
{
    return m_access ? m_access->accountOf(m_access->caller(request)) : QString();
}

// An id held by another account gives null just as an unknown id does, so result and respond
// answer both with the same 404.
const RelayPairings::Pairing *RelayPairings::pairing(const RelayRequest &request) const
{
    const auto known = m_pairings.find(request.captures.at(0));
    return known == m_pairings.end() || known->second.account != account(request) ? nullptr : &known->second;
}

RelayReply RelayPairings::submit(const RelayRequest &request)
{
    if (m_access && m_access->caller(request).isEmpty())
        return relayRefusal(401, relayNotSignedIn);
    const Json body = request.object();
    const Json *packet = jsonMember(body, "packet");
    // The packet is dereferenced further down, so refuse must not return here.
    if (!packet || !packet->is_object())
        relay_fields::refuse("packet", QStringLiteral("должно быть объектом"));
    const QString target = relay_fields::required(body, "target");
    // A pairing is asked of a device of the caller's own account.
    if (m_access && m_access->accountOf(target) != account(request))
        return relayRefusal(404, QStringLiteral("Устройство не найдено"));
    const QString id = request.captures.at(0);
    const auto known = m_pairings.find(id);
    // Ids of all accounts share one map. Without this check the steps below would compare with
    // another account's packet or overwrite its pairing.
    if (known != m_pairings.end() && known->second.account != account(request))
        return relayRefusal(404, pairingNotFound);
    // Repeating the same packet succeeds without storing anything, so a response already posted
    // survives a retry.
    if (known != m_pairings.end())
        return known->second.packet == *packet ? RelayReply::json({{"ok", true}}) : relayRefusal(409, QStringLiteral("Подключение с этим номером уже запрошено с другими данными"));
    if (m_access && !m_access->keepsRecord(account(request), QStringLiteral("pairing/") + id, RelayBudget::held(*packet)))
        return RelayBudget::refusal();
    m_pairings[id] = Pairing{target, requestPeer(*packet), *packet, std::nullopt, account(request)};
    return RelayReply::json({{"ok", true}});
}

RelayReply RelayPairings::result(const RelayRequest &request) const
{
    const Pairing *known = pairing(request);
    if (!known)
        return relayRefusal(404, pairingNotFound);
    if (!known->response)
        return RelayReply::json({{"phase", "pending"}});
    return RelayReply::json({{"phase", "complete"}, {"packet", *known->response}});
}

RelayReply RelayPairings::pending(const RelayRequest &request) const
{
    Json items = Json::array();
    // The map is walked in order of id, not of arrival.
    for (const auto &[id, pairing] : m_pairings) {
        if (!pairing.response && pairing.account == account(request))
            items.push_back({{"id", id}, {"peer", pairing.peer}, {"target", pairing.target}, {"packet", pairing.packet}});
    }
    return RelayReply::json({{"items", items}});
}

RelayReply RelayPairings::respond(const RelayRequest &request)
{
    if (!pairing(request))
        return relayRefusal(404, pairingNotFound);
    const Json body = request.object();
    const Json *packet = jsonMember(body, "packet");
    if (!packet || !packet->is_object())
        relay_fields::refuse("packet", QStringLiteral("должно быть объектом"));
    const QString id = request.captures.at(0);
    // Its own prefix makes the response a record apart from the request's "pairing/" one.
    if (m_access && !m_access->keepsRecord(account(request), QStringLiteral("pairing-response/") + id, RelayBudget::held(*packet)))
        return RelayBudget::refusal();
    // The lookup at the top has proved that the id exists, so [] adds no blank pairing. A later
    // response replaces the earlier one.
    m_pairings[id].response = *packet;
    return RelayReply::json({{"ok", true}});
}

} // namespace brevanta::local_relay
