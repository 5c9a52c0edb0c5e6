#pragma once

#include <QString>

#include <exception>

namespace brevanta {

// The Russian text a screen shows for any failure of remote wake: a time-out, a refusal's user
// text as it stands, the plain meaning of a "wake_" or "runtime_" code, or one generic text for
// every other failure.
QString wakeUserMessage(const std::exception &failure);

} // namespace brevanta
