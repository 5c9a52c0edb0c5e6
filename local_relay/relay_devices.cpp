#include "local_relay/relay_devices.h"

namespace brevanta::test {

RelayDevices::RelayDevices(RelayDouble &relay)
{
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/devices"),
                [this](const RelayRequest &) { return RelayReply::json(listed()); });
    relay.route(QStringLiteral("POST"), QStringLiteral("/api/devices/*/approve"),
                [this](const RelayRequest &request) { return approve(request.captures.at(0)); });
}

void RelayDevices::add(const QString &id, const QString &name, bool trusted)
{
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

Json RelayDevices::listed() const
{
    if (!m_presence)
        return m_devices;
    Json records = m_devices;
    for (Json &record : records)
        record.update(m_presence(QString::fromStdString(record.at("id").get<std::string>())));
    return records;
}

RelayReply RelayDevices::approve(const QString &id)
{
    for (Json &record : m_devices) {
        if (record.at("id") == Json(id)) {
            record["trusted"] = true;
            return RelayReply::json(Json::object());
        }
    }
    return RelayReply::notFound();
}

} // namespace brevanta::test
