#pragma once

#include "app/common/json.h"

#include <QString>

namespace brevanta {

// 64 lowercase hex digits of the SHA-256 of the value's plain compact JSON text: members in
// insertion order, a bare text digested with its quotation marks. Every identifier remote wake
// stores or sends is derived from it.
QString wakeDigest(const Json &value);

// 48 lowercase hex digits of 24 bytes from the system's secure random source.
QString wakeNonce();

} // namespace brevanta
