#pragma once

#include "app/common/json.h"

namespace brevanta {

// A project's conversation rebuilt from the turns of its agent thread: one record per user and
// agent message, with the identity keys and, for the assistant, the presentation keys (finished
// streaming). `held` are the messages held so far: an assistant record keeps the phase its held
// copy had. Empty when the thread holds no messages.
JsonArray threadMessages(const Json &thread, const JsonArray &held);

} // namespace brevanta
