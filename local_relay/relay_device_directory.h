#pragma once

#include "app/common/json.h"
#include "local_relay/relay_access.h"
#include "local_relay/relay_devices.h"
#include "local_relay/relay_double.h"

#include <QMap>
#include <QString>

#include <functional>

namespace brevanta::local_relay {

// The account network's directory on the stateful relay, beside the device list: the network's
// profile (GET and POST "/api/network/profile"), a device's own settings (POST
// "/api/devices/<id>/settings"), the lifecycle a trusted device drives for the others (POST
// "/api/devices/<id>/lifecycle": disconnect, block, forget, and unblock and restore at the
// generation the list showed), and the owner's re-signed pair responses that a restore brought,
// which the restored control reads from GET "/api/security/restored-grants".
class RelayDeviceDirectory
{
public:
    // `endSignIns` ends every sign-in of a device that a lifecycle change shuts out.
    RelayDeviceDirectory(RelayDouble &relay, RelayDevices &devices, RelayAccess access,
                         std::function<void(const QString &device)> endSignIns);

    // Why `device` may not sign in now, in a person's words; empty when it may.
    QString signInRefusal(const QString &device) const;
    // `device` signed in again: a signed-out device is no longer shown so.
    void signedIn(const QString &device);

    // The networks' names and the restored grants, for a relay that starts again; restore() takes
    // back what state() gave. A name kept before names were kept per account is `firstAccount`'s.
    Json state() const;
    void restore(const Json &state, const QString &firstAccount);

private:
    RelayReply profile(const RelayRequest &request) const;
    RelayReply rename(const RelayRequest &request);
    RelayReply settings(const RelayRequest &request);
    RelayReply lifecycle(const RelayRequest &request);
    // Takes the device out of its blocked or forgotten state, keeping the re-signed grant its
    // request brings for the control.
    RelayReply readmit(const QString &device, const Json &body, const char *from);
    RelayReply restoredGrants(const RelayRequest &request) const;
    // The caller, when it is a trusted device of the account that `device` belongs to.
    QString manager(const RelayRequest &request, const QString &device, RelayReply &refusal) const;

    RelayDevices &m_devices;
    RelayAccess m_access;
    std::function<void(const QString &)> m_endSignIns;
    // Account to the name of its network.
    QMap<QString, QString> m_networkNames;
    // Control to the pair responses re-signed for it, by the computer that signed each.
    QMap<QString, QMap<QString, Json>> m_restoredGrants;
};

} // namespace brevanta::local_relay
