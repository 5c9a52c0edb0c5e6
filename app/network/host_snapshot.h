#pragma once

#include "app/common/json.h"

#include <QString>

namespace brevanta {

class KelvaroController;

// What a computer's snapshot takes from its link.
struct SnapshotLinkState
{
    // The local broker executes signed device actions.
    bool resourceProtocol = false;
    QString connectionStatus;
    // The local speech-recognition service is usable, and a dictation is being recognised.
    bool dictation = false;
    bool transcribing = false;
};

// The `snapshot` frame a computer sends over its bridge: exactly 34 keys in their fixed order,
// with at most 50 models, 80 files and 25 messages, all copied from the controller.
Json hostSnapshot(const KelvaroController &controller, const SnapshotLinkState &link);

} // namespace brevanta
