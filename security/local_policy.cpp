#include "security/local_policy.h"

#include <algorithm>
#include <set>

#include "security/ed25519.h"
#include "security/encoding.h"
#include "security/json_writer.h"
#include "security/map_find.h"
#include "security/patterns.h"
#include "security/rejected.h"
#include "security/time_window.h"

namespace keystead {

namespace {

constexpr std::size_t kMaxNetworks = 32;
constexpr std::size_t kMaxGrants = 128;
constexpr std::size_t kMaxListEntries = 128;

bool publicKeyOK(const std::string &text)
{
    try {
        Decode(text, kEd25519PublicKeySize);
        return true;
    } catch (const Rejected &) {
        return false;
    }
}

bool grantOK(const std::string &id, const LocalGrant &grant)
{
    return pattern::id(id) && ValidRevision(grant.revision) && pattern::id(grant.subject)
        && listOK(grant.actions, true) && listOK(grant.resources, false)
        && ValidWindow(grant.notBefore, grant.expires);
}

bool networkOK(const std::string &id, const NetworkPolicy &network)
{
    if (!pattern::id(id) || !publicKeyOK(network.ownerKey))
        return false;
    const bool noWriterActions = !network.writerActions || network.writerActions->empty();
    if (!noWriterActions && !listOK(network.writerActions, true))
        return false;
    if (!network.grants)
        return true;
    return network.grants->size() <= kMaxGrants
        && std::all_of(network.grants->begin(), network.grants->end(),
                       [](const auto &entry) { return grantOK(entry.first, entry.second); });
}

} // namespace

void LocalPolicy::Validate() const
{
    const bool valid = version == 1 && pattern::id(device) && ValidRevision(revision) && networks
        && !networks->empty() && networks->size() <= kMaxNetworks && publicKeyOK(deviceKey)
        && std::all_of(networks->begin(), networks->end(),
                       [](const auto &entry) { return networkOK(entry.first, entry.second); });
    RejectUnless(valid, "invalid_local_policy");
}

const NetworkPolicy *LocalPolicy::network(const std::string &id) const
{
    if (!networks)
        return nullptr;
    return FindOrNull(*networks, id);
}

const NetworkPolicy &LocalPolicy::networkOrReject(const std::string &id, const char *code) const
{
    const NetworkPolicy *found = network(id);
    if (!found)
        throw Rejected(code);
    return *found;
}

bool listOK(const List<std::string> &list, bool actions)
{
    if (!list || list->empty() || list->size() > kMaxListEntries)
        return false;
    std::set<std::string_view> seen;
    for (const std::string &entry : *list) {
        if (!seen.insert(entry).second || !(actions ? pattern::actionID(entry) : pattern::id(entry)))
            return false;
    }
    return true;
}

bool Listed(const List<std::string> &list, const std::string &entry)
{
    return list && std::find(list->begin(), list->end(), entry) != list->end();
}

std::string PolicyHash(const LocalPolicy &policy)
{
    return Hash(AsBytes(Canonical(policy)));
}

CheckedPolicy CheckedPolicy::Of(LocalPolicy policy)
{
    policy.Validate();
    std::string hash = PolicyHash(policy);
    return {std::move(policy), std::move(hash)};
}

} // namespace keystead
