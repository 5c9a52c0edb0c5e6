#pragma once

#include <string>
#include <string_view>

namespace keystead {

// The MAC of a pairing packet: HMAC-SHA256 keyed with the invitation's 32-byte secret (standard
// base64) over the body's base64 text itself, as standard base64. Throws the codes of Decode
// for a secret that is not exactly 32 bytes of canonical base64.
std::string pairMAC(std::string_view secret, std::string_view body);

} // namespace keystead
