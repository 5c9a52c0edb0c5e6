#pragma once

#include "app/common/json.h"
#include "app/network/link_host.h"

namespace brevanta {

class KelvaroController;

// The `snapshot` frame a computer sends over its bridge: exactly 34 keys in their fixed order,
// with at most 50 models, 80 files and 25 messages, all copied from the controller.
Json hostSnapshot(const KelvaroController &controller, const SnapshotLinkState &link);

} // namespace brevanta
