#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "security/bytes.h"
#include "security/json_record.h"
#include "security/local_policy.h"
#include "security/signed_record.h"

// Admission of a signed command: the network owner's grant and the subject's command,
// checked against the local policy at a given time.
namespace keystead {

constexpr std::size_t kMaxCommandPayload = 65536;

// Signed by the network's owner key: the subject may run these actions on these
// resources of the target device within the window.
struct Grant
{
    std::int64_t version = 0;
    std::string kind;
    std::string network;
    std::string id;
    std::uint64_t revision = 0;
    std::string subject;
    std::string subjectKey; // standard base64 of the subject's 32-byte public key
    std::string target;
    List<std::string> actions;
    List<std::string> resources;
    std::int64_t notBefore = 0;
    std::int64_t expires = 0;

    static constexpr auto fields()
    {
        return std::tuple{field("version", &Grant::version),
                          field("kind", &Grant::kind),
                          field("network", &Grant::network),
                          field("id", &Grant::id),
                          field("revision", &Grant::revision),
                          field("subject", &Grant::subject),
                          field("subject_key", &Grant::subjectKey),
                          field("target", &Grant::target),
                          field("actions", &Grant::actions),
                          field("resources", &Grant::resources),
                          field("not_before", &Grant::notBefore),
                          field("expires", &Grant::expires)};
    }
};

// Signed by the grant's subject key: one action now, bound to the payload's hash.
struct Command
{
    std::int64_t version = 0;
    std::string kind;
    std::string network;
    std::string id;
    std::string subject;
    std::string target;
    std::string grantId;
    std::uint64_t grantRevision = 0;
    std::string action;
    std::string resource;
    std::uint64_t epoch = 0;
    std::int64_t issued = 0;
    std::int64_t expires = 0;
    std::string payloadHash;

    static constexpr auto fields()
    {
        return std::tuple{field("version", &Command::version),
                          field("kind", &Command::kind),
                          field("network", &Command::network),
                          field("id", &Command::id),
                          field("subject", &Command::subject),
                          field("target", &Command::target),
                          field("grant_id", &Command::grantId),
                          field("grant_revision", &Command::grantRevision),
                          field("action", &Command::action),
                          field("resource", &Command::resource),
                          field("epoch", &Command::epoch),
                          field("issued", &Command::issued),
                          field("expires", &Command::expires),
                          field("payload_hash", &Command::payloadHash)};
    }
};

struct Request
{
    Signed grant;
    Signed command;

    static constexpr auto fields()
    {
        return std::tuple{field("grant", &Request::grant), field("command", &Request::command)};
    }
};

// What an admitted request is known by. Held in memory only.
struct Verified
{
    Command command;
    std::string requestHash; // of the request exactly as received
    std::string policyHash;  // of the policy that admitted it
};

// Admits a request against the policy at `now` (Unix seconds) for these payload bytes.
// Throws Rejected with the code of the first failing step: "invalid_local_policy",
// "invalid_context", the codes of Decode and Strict, "network_denied", "bad_signature",
// "grant_denied", "command_denied", "local_grant_denied", "writer_denied".
Verified Verify(const Request &request, const LocalPolicy &policy, ByteView payload, std::int64_t now);
// The same against a policy validated and hashed before, which is neither again.
Verified Verify(const Request &request, const CheckedPolicy &policy, ByteView payload, std::int64_t now);

} // namespace keystead
