#pragma once

#include "app/common/json.h"
#include "tests/support/app/relay_double.h"

#include <QString>

namespace brevanta::test {

// The account's device list on a relay double: GET "/api/devices" lists the device records and
// POST "/api/devices/<id>/approve" marks one trusted. Routes a test adds later replace these.
class RelayDevices
{
public:
    explicit RelayDevices(RelayDouble &relay);

    // Adds a device record {id, name, trusted, kind}. A computer of the account is trusted from
    // its first sign-in (kind "host"); a remote control joins untrusted (kind "phone") and
    // pairing admits it.
    void add(const QString &id, const QString &name, bool trusted);
    // The record of `id`, or null.
    Json device(const QString &id) const;

private:
    RelayReply approve(const QString &id);

    Json m_devices = Json::array();
};

} // namespace brevanta::test
