#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace brevanta {

// The Russian text a screen shows for any failure of remote wake: a time-out, a refusal's user
// text as it stands, the plain meaning of a "wake_" or "runtime_" code, or one generic text for
// every other failure.
QString wakeUserMessage(const std::exception &failure);

// The text of a message failure, a refusal of the application or the broker written for the
// person; none for an empty text, a time-out, a lost connection or any other failure.
std::optional<QString> messageFailureText(const std::exception &failure);

// The text of a failure of this computer's own wake checks: a refusal's, or a plain failure's,
// which the local checks raise with their texts; none for an empty text, a time-out, a relay
// answer, a file failure or any other kind.
std::optional<QString> localFailureText(const std::exception &failure);

} // namespace brevanta
