#pragma once

#include "app/common/json.h"

#include <QString>

#include <cstdint>

namespace brevanta {

// The owner's wake permission inside a target's signed result, checked against the target's key
// (standard base64), the network and the target at Unix second `now`. Gives a copy of the
// permission {kind, network, target, generation, configuration, enabled, expires}; fails with
// "Подпись разрешения цели не подтверждена" for a record that does not verify, and with
// "Разрешение цели устарело или не относится к этому устройству" for one that does not fit.
Json verifyWakePermission(const Json &signedPermission, const QString &targetKey, const QString &network,
                          const QString &target, std::int64_t now);

// The first pair of a local interface entry and a target entry on one private IPv4 subnet, in
// local then target order: {interface, address, mask, target_address, target_mac}; null when
// none fits. A local entry counts with its own address and mask and with each of its `addresses`
// given as {address, prefix 8..30}.
Json selectWakeLANPair(const Json &local, const Json &target);

} // namespace brevanta
