#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "security/json_record.h"

// The content of policy.json: who this computer is and whom it obeys.
namespace keystead {

// The local counterpart of an owner's grant, under the same grant id.
struct LocalGrant
{
    bool enabled = false; // false: revoked, kept in the policy
    std::uint64_t revision = 0;
    std::string subject;
    List<std::string> actions;
    List<std::string> resources;
    std::int64_t notBefore = 0;
    std::int64_t expires = 0;

    static constexpr auto fields()
    {
        return std::tuple{field("enabled", &LocalGrant::enabled),
                          field("revision", &LocalGrant::revision),
                          field("subject", &LocalGrant::subject),
                          field("actions", &LocalGrant::actions),
                          field("resources", &LocalGrant::resources),
                          field("not_before", &LocalGrant::notBefore),
                          field("expires", &LocalGrant::expires)};
    }
};

// The one subject allowed to run a network's writer actions; epoch 0 means no writer.
struct Writer
{
    std::string subject;
    std::uint64_t epoch = 0;
    std::int64_t expires = 0;

    static constexpr auto fields()
    {
        return std::tuple{field("subject", &Writer::subject), field("epoch", &Writer::epoch),
                          field("expires", &Writer::expires)};
    }
};

struct NetworkPolicy
{
    std::string ownerKey; // standard base64 of the owner's 32-byte Ed25519 public key
    Map<LocalGrant> grants;
    Writer writer;
    List<std::string> writerActions;

    static constexpr auto fields()
    {
        return std::tuple{field("owner_key", &NetworkPolicy::ownerKey),
                          field("grants", &NetworkPolicy::grants),
                          field("writer", &NetworkPolicy::writer),
                          field("writer_actions", &NetworkPolicy::writerActions)};
    }
};

struct LocalPolicy
{
    std::int64_t version = 0;
    std::string device;
    std::string deviceKey; // standard base64 of this device's 32-byte Ed25519 public key
    std::uint64_t revision = 0;
    Map<NetworkPolicy> networks;

    static constexpr auto fields()
    {
        return std::tuple{field("version", &LocalPolicy::version),
                          field("device", &LocalPolicy::device),
                          field("device_key", &LocalPolicy::deviceKey),
                          field("revision", &LocalPolicy::revision),
                          field("networks", &LocalPolicy::networks)};
    }

    // Throws Rejected "invalid_local_policy" unless every rule of the record holds.
    void Validate() const;
    // The network of that id, or nullptr.
    const NetworkPolicy *network(const std::string &id) const;
    // The network of that id; refuses with the code when there is none.
    const NetworkPolicy &networkOrReject(const std::string &id, const char *code) const;
};

// 1 to 128 distinct entries, each an action id (`actions`) or an id.
bool listOK(const List<std::string> &list, bool actions);

// Exact text membership in a list that may be absent.
bool Listed(const List<std::string> &list, const std::string &entry);

// The hash text of the policy's canonical JSON; absent and empty lists and maps differ.
std::string PolicyHash(const LocalPolicy &policy);

// A policy that passed Validate, with its PolicyHash, for checks that take one policy many
// times and need not validate or hash it again.
struct CheckedPolicy
{
    LocalPolicy policy;
    std::string hash;

    // Throws what Validate throws.
    static CheckedPolicy Of(LocalPolicy policy);
};

} // namespace keystead
