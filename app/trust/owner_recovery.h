#pragma once

#include "app/common/clock.h"
#include "app/relay/relay_call.h"
#include "app/trust/device_vault.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace brevanta {

// Re-enrols this installation in its own network with its own key, through the relay's owner
// recovery: the device signs the short-lived context the relay issues for a fixed claim (this
// device, this network, this key, self-directory membership, no inherited grants). The
// exchange is journaled in the vault state and runs in the vault's exclusive section, so a lost
// reply is later resolved by asking for the result, never by a second finish. Completes when
// the relay confirmed the recovery.
QCoro::Task<> recoverLegacyMembership(RelayCall call, QString deviceId, QString networkId, DeviceVault vault,
                                      Clock &clock = Clock::system());

} // namespace brevanta
