/*
 * Holds the device records as one JSON array and serves the list and the approval of a device.
 * Other code reads a record through device(), which gives a copy, and changes it through update().
 * With an access object, both routes are confined to the caller's account; without one, neither
 * asks who is calling.
 */
#include "local_relay/relay_devices.h"

namespace brevanta::local_relay {

RelayDevices::RelayDevices(RelayDouble &relay, std::optional<RelayAccess> access)
    : m_access(std::move(access))
{
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/devices"),
                [this](const RelayRequest &request) { return listed(request); });
    relay.route(QStringLiteral("POST"), QStringLiteral("/api/devices/*/approve"),
                [this](const RelayRequest &request) { return approve(request); });
}

void RelayDevices::add(const QString &id, const QString &name, bool trusted)
{
    // Duplicate ids are not looked for here; device(), update() and approve() stop at the first
    // match, so a second record would be listed but not reached.
    m_devices.push_back(
        {{"id", id}, {"name", name}, {"trusted", trusted}, {"kind", trusted ? "host" : "phone"}, {"lifecycle_generation", 0}});
}

Json RelayDevices::device(const QString &id) const
{
    for (const Json &record : m_devices) {
        if (record.at("id") == Json(id))
            return record;
    }
    return Json();
}

bool RelayDevices::update(const QString &id, const Json &changes)
{
    for (Json &record : m_devices) {
        if (record.at("id") != Json(id))
            continue;
        for (const auto &[key, value] : changes.items()) {
            if (value.is_null())
                record.erase(key);
            else
                record[key] = value;
        }
        return true;
    }
    return false;
}

RelayReply RelayDevices::listed(const RelayRequest &request) const
{
    const QString caller = m_access ? m_access->caller(request) : QString();
    if (m_access && caller.isEmpty())
        return relayRefusal(401, relayNotSignedIn);
    Json records = Json::array();
    for (const Json &record : m_devices) {
        const QString id = QString::fromStdString(record.at("id").get<std::string>());
        if (m_access && m_access->accountOf(id) != m_access->accountOf(caller))
            continue;
        // Presence is merged into the copy in the reply, over keys of the same name, and never
        // reaches the stored record. The presence function must give an object, as update() throws
        // on anything else.
        records.push_back(record);
        if (m_presence)
            records.back().update(m_presence(id));
    }
    return RelayReply::json(records);
}

RelayReply RelayDevices::approve(const RelayRequest &request)
{
    const QString id = request.captures.at(0);
    if (m_access) {
        const QString caller = m_access->caller(request);
        if (caller.isEmpty())
            return relayRefusal(401, relayNotSignedIn);
        // The account is checked before trust, so an untrusted caller also gets 404 for another
        // account's device.
        if (device(id).is_null() || m_access->accountOf(id) != m_access->accountOf(caller))
            return relayRefusal(404, QStringLiteral("Устройство не найдено"));
        if (!device(caller).value("trusted", false))
            return relayRefusal(403, QStringLiteral("Подтвердить устройство может только подтверждённое устройство сети"));
    }
    // Searched again because device() gives a copy, and the flag must be set in the stored record.
    for (Json &record : m_devices) {
        if (record.at("id") == Json(id)) {
            record["trusted"] = true;
            return RelayReply::json(Json::object());
        }
    }
    return relayRefusal(404, QStringLiteral("Устройство не найдено"));
}

} // namespace brevanta::local_relay
