#pragma once

#include "app/common/json.h"

#include <QString>

namespace brevanta {

// What the network screens show of one device record of the relay's device list, and which of
// their lists it belongs in. Every record is exactly one of known, archived or blocked.

enum class DeviceIcon { Smartphone, Tablet, Laptop, DesktopMonitor, Computer, OtherDevice };

// The short display number: `display_id` unchanged, else the id without one leading "install-"
// and its dashes, upper-cased, cut to 12 characters as a reader counts them.
QString deviceCode(const Json &record);
// "Android", "Linux", "Windows", "macOS", "iOS", else "Платформа не указана".
QString devicePlatform(const Json &record);
// The presence line; `nowMs` is the current Unix time in milliseconds, shown in the local zone.
QString devicePresence(const Json &record, qint64 nowMs);
DeviceIcon deviceIcon(const Json &record);
// Not revoked, and neither blocked nor forgotten.
bool isKnownDevice(const Json &record);
// Forgotten, or revoked without being blocked.
bool isArchivedDevice(const Json &record);
// Blocked, whatever else the record says.
bool isBlockedDevice(const Json &record);

} // namespace brevanta
