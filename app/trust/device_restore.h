#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace brevanta {

// Gives a blocked or forgotten remote control its grant back without a new pairing: finds the
// control's last proven pairing among the broker's stored invitations and has the broker enrol
// the same key again through a fresh invitation. Returns the broker's new pair response packet
// {body, mac}, or nothing when there is nothing to restore. A journal per control and lifecycle
// generation ("peer-restores/<peer>-<generation>.json" in the profile) makes a repeat resume
// where the last call stopped, and return a recorded response without asking the broker.
QCoro::Task<std::optional<Json>> restoreLocalPeer(std::int64_t generation, QString network, QString peer,
                                                  QString profileDirectory, Clock &clock = Clock::system());

} // namespace brevanta
