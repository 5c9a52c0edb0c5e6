#pragma once

#include "app/common/json.h"

#include <QString>

#include <optional>

namespace brevanta {

// The longest text message of the bridge, in bytes: far above any frame the relay sends.
inline constexpr qint64 bridgeFrameLimit = qint64(32) << 20;

// One text message of the relay's bridge as the link dispatches it: a JSON object within the
// frame limit, or nothing for anything else, which the link drops.
std::optional<Json> readBridgeFrame(const QString &text);

// The `type` a frame is dispatched by; empty when it has no text there.
QString bridgeFrameType(const Json &frame);

} // namespace brevanta
