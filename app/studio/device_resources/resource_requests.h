#pragma once

#include "app/common/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace brevanta {

class NetworkLink;

// Runs a device action on a device and gives its verified result.
using ResourceRequest = std::function<QCoro::Task<Json>(QString target, QString action, Json value)>;

// Device actions through a short-lived device action service of `link` for each request; once the
// link is gone every request fails.
ResourceRequest linkResourceRequest(NetworkLink &link);

} // namespace brevanta
