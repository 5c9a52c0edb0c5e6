#pragma once

#include "app/common/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

// The link's relay call handed to other code as a value: a relay path and an optional body (a
// POST; none: a GET) to the reply object.
using RelayCall = std::function<QCoro::Task<JsonObject>(QString path, std::optional<JsonObject> body)>;

} // namespace brevanta
