#pragma once

#include "security/broker/reply.h"
#include "security/broker/wake_records.h"

namespace keystead {

class Server;
struct Wire;

// wake.signal and wake.amt.signal: sends the wake signal of a reserved profile at most once.
// The attempt is stored "unknown" before anything is sent and marked accepted only after the
// send reported success; the same signed request later gets the stored outcome again.
Reply SignalWake(const Server &server, const Wire &request, WakeState &state);

} // namespace keystead
