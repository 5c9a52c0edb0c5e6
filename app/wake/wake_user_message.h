#pragma once

#include <QString>

#include <exception>

namespace brevanta {

// The Russian text a screen shows for any failure of remote wake: a time-out, a user text as it
// stands, or the plain meaning of a "wake_" or "runtime_" code.
QString wakeUserMessage(const std::exception &failure);

} // namespace brevanta
