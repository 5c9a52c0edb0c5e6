#pragma once

#include "app/common/json.h"
#include "local_relay/relay_access.h"
#include "local_relay/relay_double.h"

#include <QString>

#include <functional>
#include <optional>

namespace brevanta::local_relay {

// The account's device list on a relay double: GET "/api/devices" lists the device records and
// POST "/api/devices/<id>/approve" marks one trusted. Routes a test adds later replace these.
// Given the sign-ins' `access`, it lists the caller's account alone and only a trusted device of
// that account approves one of it; without, it answers anyone, as a double of one account.
class RelayDevices
{
public:
    explicit RelayDevices(RelayDouble &relay, std::optional<RelayAccess> access = std::nullopt);

    // Adds a device record {id, name, trusted, kind, lifecycle_generation}. A computer of the account is trusted from
    // its first sign-in (kind "host"); a remote control joins untrusted (kind "phone") and
    // pairing admits it.
    void add(const QString &id, const QString &name, bool trusted);
    // The record of `id`, or null.
    Json device(const QString &id) const;
    // Sets the keys of `changes` in the record of `id` (a null value removes its key); false when
    // there is no such record.
    bool update(const QString &id, const Json &changes);
    // Adds to each listed record the presence keys that `presence` gives for its id ("online",
    // "presence_source", "last_seen").
    void setPresence(std::function<Json(const QString &id)> presence) { m_presence = std::move(presence); }
    // Every record, in order of joining, and the same put back by a relay that starts again.
    const Json &records() const { return m_devices; }
    void restore(Json records) { m_devices = std::move(records); }

private:
    RelayReply approve(const RelayRequest &request);
    RelayReply listed(const RelayRequest &request) const;

    std::optional<RelayAccess> m_access;
    Json m_devices = Json::array();
    std::function<Json(const QString &id)> m_presence;
};

} // namespace brevanta::local_relay
