#pragma once

#include "security/json_value.h"
#include "security/signed_record.h"

namespace keystead {

class Server;

// Checks and signs with the device key the result of an action this device ran, for the
// device that asked: an enrolled peer, a consenting power peer (`powerOnly`), or this
// device itself for its own wake permission. The body is the result's canonical JSON, its
// members in key order. Throws "resource_result_size", "resource_result_context",
// "network_denied", the peer lookup's failure, "resource_result_fields", a live-policy
// failure, or the codes of Decode and Sign.
Signed signResourceResult(const Server &server, const JsonValue &result, bool powerOnly);

} // namespace keystead
