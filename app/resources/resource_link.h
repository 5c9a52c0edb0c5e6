#pragma once

#include "app/common/json.h"
#include "app/relay/relay_client.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace brevanta {

class DeviceVault;
class NetworkPowerTrust;
class PowerTarget;

// The power actions a computer runs for itself and for the devices of its network: the wake host
// of remote wake, one per link.
class PowerHost
{
public:
    virtual ~PowerHost() = default;

    virtual QCoro::Task<Json> configure(Json value, Json intent, Json signedIntent) = 0;
    virtual QCoro::Task<Json> routes(Json intent, Json signedIntent) = 0;
    virtual QCoro::Task<Json> reserve(Json value, Json intent, Json signedIntent) = 0;
    virtual QCoro::Task<Json> signal(Json value, Json intent, Json signedIntent) = 0;
    // Records and publishes the owner's wake permission.
    virtual QCoro::Task<> setOwnerPermission(bool enabled) = 0;
};

// What the wake host is made with: device actions' broker gateway and power keys, and the
// reader of the access settings of the current scope.
struct PowerHostTools
{
    std::function<QCoro::Task<Json>(Json request)> broker;
    std::function<QCoro::Task<QString>(QString deviceId)> powerPeerKey;
    std::function<QCoro::Task<Json>()> settings;
};

// Small JSON records of this computer's own power actions, kept in the device vault; every
// operation runs alone for the profile.
class PowerJournal
{
public:
    virtual ~PowerJournal() = default;

    // The record of `slot`, or null.
    virtual QCoro::Task<Json> read(QString slot) const = 0;
    // Null when the empty slot now holds `record`; else the record already there, unchanged.
    virtual QCoro::Task<Json> claim(QString slot, Json record) const = 0;
    virtual QCoro::Task<> write(QString slot, Json record) const = 0;
    // Writes `record` and answers true only when the slot holds `expected` (null: none), checked
    // and written in one turn; otherwise writes nothing.
    virtual QCoro::Task<bool> replaceIf(QString slot, Json expected, Json record) const = 0;
};

// What device actions need of the account link they serve. The link layer implements it; every
// accessor reads the link's current state.
class ResourceLink
{
public:
    virtual ~ResourceLink() = default;

    // The relay calls, the clock and the account scope (network, device, sign-in, trust).
    virtual RelayClient &relay() = 0;
    // The profile directory, as configured (links unresolved).
    virtual QString profileDirectory() const = 0;
    virtual DeviceVault &deviceVault() = 0;
    virtual NetworkPowerTrust &powerTrust() = 0;
    // The link's one wake host, made with `tools` on the first call.
    virtual PowerHost &wakeHost(PowerHostTools tools) = 0;
    // The target side of the link's wake host, for other devices' power actions; the host is made
    // with `tools` on the first call.
    virtual PowerTarget &powerTarget(PowerHostTools tools) = 0;
    // The journal of `scope` in the link's device vault.
    virtual std::unique_ptr<PowerJournal> powerJournal(QString scope) = 0;
    // Switches the operating system's Wake-on-LAN and reports the outcome.
    virtual QCoro::Task<Json> configureWakeSettings(bool enabled) = 0;
};

} // namespace brevanta
