#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "security/json_record.h"
#include "security/local_policy.h"
#include "security/signed_record.h"

// The records of pairing a remote control with this computer.
namespace keystead {

// Both pairing messages: a JSON body in standard base64 and the MAC made over it with the
// invitation's secret.
struct PairPacket
{
    std::string body;
    std::string mac;

    static constexpr auto fields()
    {
        return std::tuple{field("body", &PairPacket::body), field("mac", &PairPacket::mac)};
    }
};

// A one-time invitation into one network; the last four fields are written once it is used.
struct Invitation
{
    std::int64_t version = 0;
    std::string id;
    std::string secret;
    std::string network;
    std::string target;
    std::string ownerKey;
    std::string deviceKey;
    std::int64_t expires = 0;
    std::string requestHash;
    std::optional<PairPacket> response;
    std::string oldPolicyHash;
    std::optional<LocalPolicy> newPolicy;

    static constexpr auto fields()
    {
        return std::tuple{field("version", &Invitation::version),
                          field("id", &Invitation::id),
                          field("secret", &Invitation::secret),
                          field("network", &Invitation::network),
                          field("target", &Invitation::target),
                          field("owner_key", &Invitation::ownerKey),
                          field("device_key", &Invitation::deviceKey),
                          field("expires", &Invitation::expires),
                          field("request_hash", &Invitation::requestHash, Omit::WhenEmpty),
                          field("response", &Invitation::response, Omit::WhenEmpty),
                          field("old_policy_hash", &Invitation::oldPolicyHash, Omit::WhenEmpty),
                          field("new_policy", &Invitation::newPolicy, Omit::WhenEmpty)};
    }
};

// The body of a pair response: the inviting computer names itself, its owner and the new
// peer, and carries the grant its owner signed for that peer.
struct JoinResponse
{
    std::int64_t version = 0;
    std::string kind;
    std::string invitation;
    std::string network;
    std::string target;
    std::string peer;
    std::string publicKey;
    std::string ownerKey;
    std::string deviceKey;
    Signed grant;

    static constexpr auto fields()
    {
        return std::tuple{field("version", &JoinResponse::version),
                          field("kind", &JoinResponse::kind),
                          field("invitation", &JoinResponse::invitation),
                          field("network", &JoinResponse::network),
                          field("target", &JoinResponse::target),
                          field("peer", &JoinResponse::peer),
                          field("public_key", &JoinResponse::publicKey),
                          field("owner_key", &JoinResponse::ownerKey),
                          field("device_key", &JoinResponse::deviceKey),
                          field("grant", &JoinResponse::grant)};
    }
};

} // namespace keystead
