#pragma once

#include <string>

#include "security/broker/reply.h"
#include "security/broker/wake_records.h"

namespace keystead {

class Server;
struct Wire;

// wake.amt.configure ("amt") and wake.wol.configure ("wol"): stores the profile of the
// request's target on the local application's word, keeping an unchanged one as it is.
Reply ConfigureWakeProfile(const Server &server, const Wire &request, const std::string &method, WakeState &state);

// wake.amt.status: the profiles of a network whose target still has its pinned key.
Reply WakeStatus(const Server &server, const Wire &request, const WakeState &state);

// Whether the target's power key can still be obtained and is the one the profile pinned.
bool TargetKeyHolds(const Server &server, const WakeProfile &profile);

} // namespace keystead
