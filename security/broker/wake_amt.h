#pragma once

#include "security/broker/reply.h"

// The wake ops of a mediator: profiles stored by the local application or from a target's
// signed offer, the routes a requester may use, its reservation and the signal itself.
// Every reply leaves `allowed` to the op table; refusals are Rejected codes.
namespace keystead {

class Server;
struct Wire;

// Every wake op: the three offer ops go to their handlers, the rest read the wake state
// first. Throws Rejected "wake_request_denied" for an op that is no wake op.
Reply WakeAMT(const Server &server, const Wire &request);

// wake.configure: stores or refreshes a Wake-on-LAN profile from a target's signed offer.
Reply ConfigureWakeOffer(const Server &server, const Wire &request);
// wake.routes: the profiles the requester may use, with their cooldowns.
Reply WakeRoutes(const Server &server, const Wire &request);
// wake.reserve: holds one profile for one coming signal.
Reply ReserveWake(const Server &server, const Wire &request);

} // namespace keystead
