#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "security/broker/pairing_records.h"
#include "security/json_record.h"
#include "security/local_policy.h"

// Join records: how this computer remembers that another computer enrolled it as a peer.
// Each is a private file in peer-join-v1 of the broker directory; the broker only reads them.
namespace keystead {

// One join record: the other computer's invitation with its secret, and the pair response
// that it answered. Only an adopted record is used.
struct JoinState
{
    Invitation invitation;
    PairPacket request;
    std::optional<PairPacket> response;
    std::string baseHash;
    std::optional<LocalPolicy> next;
    bool adopted = false;
    bool finished = false;

    static constexpr auto fields()
    {
        return std::tuple{field("invitation", &JoinState::invitation),
                          field("request", &JoinState::request),
                          field("response", &JoinState::response, Omit::WhenEmpty),
                          field("base_hash", &JoinState::baseHash, Omit::WhenEmpty),
                          field("next", &JoinState::next, Omit::WhenEmpty),
                          field("adopted", &JoinState::adopted),
                          field("finished", &JoinState::finished)};
    }
};

// The directory of the join records inside the broker directory.
constexpr const char *kJoinDirectory = "peer-join-v1";
// The record being set up; consulted before the record of the network and the peer.
constexpr const char *kPendingJoinFile = "pending.json";
// "joined-" + the hash of network "|" peer + ".json".
std::string joinedFile(const std::string &network, const std::string &peer);

// Opens the pair response of the record's invitation: its MAC must be the invitation's, and
// it must enrol `device` with the public key `key` into the invitation's network, by a grant
// of the invitation's owner in force at `now`. Throws Rejected
// "join_response_authentication_failed", "invalid_join_response",
// "join_response_binding_denied" or "memory_enrollment_required", or the codes of pairMAC.
JoinResponse verifyJoinResponse(const PairPacket &packet, const std::string &device, const std::string &key,
                                const JoinState &record, std::int64_t now);

} // namespace keystead
