#pragma once

#include "app/common/json.h"

#include <QtGlobal>

#include <optional>

namespace brevanta {

// The relay and the device may disagree about the time by this much either way.
constexpr qint64 authClockSkewSeconds = 120;
// Remembered access is renewed this long before it ends.
constexpr qint64 authRenewalLeadSeconds = 210;

// Checks the `issued` and `expires` of a signed-challenge context against `nowMs` (Unix
// milliseconds); fails with the text that tells the user which clock is off.
void validateAuthChallengeTime(const Json &context, qint64 nowMs);

// Whether access that ends at `accessExpires` (Unix seconds; unknown counts as 0) is due for
// renewal at `nowMs`.
bool shouldRefreshAuthAccess(std::optional<double> accessExpires, qint64 nowMs);

} // namespace brevanta
