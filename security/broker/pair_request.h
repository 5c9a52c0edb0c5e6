#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "security/json_record.h"

namespace keystead {

// The body of a pair request: a remote control asks, under one invitation, to be enrolled
// as `peer` with its public key.
struct PairRequest
{
    std::int64_t version = 0;
    std::string kind;
    std::string invitation;
    std::string network;
    std::string target;
    std::string peer;
    std::string publicKey; // standard base64 of the peer's 32-byte Ed25519 public key

    static constexpr auto fields()
    {
        return std::tuple{field("version", &PairRequest::version),
                          field("kind", &PairRequest::kind),
                          field("invitation", &PairRequest::invitation),
                          field("network", &PairRequest::network),
                          field("target", &PairRequest::target),
                          field("peer", &PairRequest::peer),
                          field("public_key", &PairRequest::publicKey)};
    }
};

} // namespace keystead
