#pragma once

#include "app/common/json.h"

#include <QProcessEnvironment>

namespace brevanta {

// Returns when a VS Code chat, given as the thread map thread/read answers, is idle: it accepts
// direct input, runs no turn, and its session log in the agent's sessions folder ends its last
// task. Otherwise fails with the Russian reason. Reads the log line by line: call it off the
// event loop.
void requireIdleVscodeChat(const Json &thread, const QProcessEnvironment &environment);

} // namespace brevanta
