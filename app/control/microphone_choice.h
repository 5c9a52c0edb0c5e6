#pragma once

#include "app/common/json.h"

#include <QString>

namespace brevanta {

// The source to record from, among the sound server's sources (`pactl --format=json list
// sources`): monitors never; the default source, else the first unmuted one with a connected
// port, else the first unmuted one, else the first. Fails with a ValidationFailure carrying the
// user's text when there is no microphone or the chosen one is muted, and when a source has no
// text `name`.
Json selectLinuxMicrophone(const JsonArray &sources, const QString &defaultName);

} // namespace brevanta
