#include "security/broker/wake_amt.h"

#include "security/broker/wake_profiles.h"
#include "security/broker/wake_signal.h"
#include "security/broker/wake_store.h"
#include "security/broker/wire.h"
#include "security/rejected.h"

namespace keystead {

Reply WakeAMT(const Server &server, const Wire &request)
{
    if (request.op == "wake.reserve")
        return ReserveWake(server, request);
    if (request.op == "wake.configure")
        return ConfigureWakeOffer(server, request);
    if (request.op == "wake.routes")
        return WakeRoutes(server, request);

    WakeState state = readWakeState(server);
    if (request.op == "wake.amt.configure")
        return ConfigureWakeProfile(server, request, "amt", state);
    if (request.op == "wake.wol.configure")
        return ConfigureWakeProfile(server, request, "wol", state);
    if (request.op == "wake.amt.status")
        return WakeStatus(server, request, state);
    if (request.op == "wake.signal" || request.op == "wake.amt.signal")
        return SignalWake(server, request, state);
    throw Rejected("wake_request_denied");
}

} // namespace keystead
