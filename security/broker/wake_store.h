#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "security/broker/wake_records.h"

// The two sealed stores of the wake ops: wake-amt.enc with every profile, and one file per
// wake attempt under wake-attempts/. Both are sealed with the state cipher under their own
// associated data, so a file moved between devices or attempt ids does not open.
namespace keystead {

class Server;

// The stored state; an empty one when wake-amt.enc does not exist. Throws Rejected
// "wake_state_unavailable".
WakeState readWakeState(const Server &server);

// Seals and replaces wake-amt.enc. Throws Rejected "wake_state_limit" or
// "wake_state_unavailable"; a failed directory sync is passed on as it is.
void saveWakeState(const Server &server, const WakeState &state);

// wake-attempts/<first two>/<id>.enc, its two directories created private when missing.
// Throws Rejected "wake_request_invalid" or "wake_attempt_store_unavailable".
std::filesystem::path wakeAttemptPath(const Server &server, const std::string &id);

// The attempt, or nothing when none was stored. Throws Rejected
// "wake_attempt_store_unavailable" or what wakeAttemptPath throws.
std::optional<WakeAttempt> readWakeAttempt(const Server &server, const std::string &id);

// Seals and replaces the attempt's file. Throws Rejected "wake_attempt_store_unavailable",
// the state cipher's codes, or what wakeAttemptPath throws.
void saveWakeAttempt(const Server &server, const std::string &id, const WakeAttempt &attempt);

} // namespace keystead
