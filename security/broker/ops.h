#pragma once

#include "security/broker/op_table.h"

// One handler per op, each in its own file and named after its op; it reads only its own
// request keys and throws to refuse.
namespace keystead::ops {

Reply status(Exchange &exchange);
Reply prepare(Exchange &exchange);
Reply dispatch(Exchange &exchange);
Reply result(Exchange &exchange);
Reply vaultRead(Exchange &exchange);
Reply vaultWrite(Exchange &exchange);
Reply sessionProof(Exchange &exchange);
Reply rememberedProof(Exchange &exchange);
Reply peerPublic(Exchange &exchange);
Reply peerInvite(Exchange &exchange);
Reply peerEnroll(Exchange &exchange);
Reply peerRevoke(Exchange &exchange);
Reply desktopPrepare(Exchange &exchange);
Reply desktopOpen(Exchange &exchange);
Reply desktopResult(Exchange &exchange);
Reply powerPrepare(Exchange &exchange);
Reply powerOpen(Exchange &exchange);
Reply powerResult(Exchange &exchange);
Reply powerPeer(Exchange &exchange);
Reply powerNetworkRoot(Exchange &exchange);
Reply powerNetworkMembers(Exchange &exchange);
Reply powerNetworkAccept(Exchange &exchange);
Reply powerNetworkEnable(Exchange &exchange);
Reply wake(Exchange &exchange);

} // namespace keystead::ops
