#include "security/broker/peer_public.h"

#include <optional>

#include "security/admission.h"
#include "security/broker/invitations.h"
#include "security/broker/peer_grants.h"
#include "security/broker/private_files.h"
#include "security/broker/server.h"
#include "security/encoding.h"
#include "security/json_reader.h"
#include "security/map_find.h"
#include "security/rejected.h"

namespace keystead {

namespace {

// The members of a stored pair response that prove a key, read leniently.
struct ProvenKey
{
    std::string peer;
    std::string publicKey;
    Signed grant;
};

const std::string *textMember(const JsonValue::Object &object, const std::string &key)
{
    const JsonValue *found = FindOrNull(object, key);
    if (found == nullptr || found->kind() != JsonValue::Kind::Text)
        return nullptr;
    return &found->asText();
}

std::optional<ProvenKey> responseMembers(const PairPacket &response)
{
    const Bytes body = Decode(response.body, -1);
    const JsonValue value = ReadJson(AsText(body));
    if (value.kind() != JsonValue::Kind::Object)
        return std::nullopt;
    const JsonValue::Object &members = value.asObject();
    const std::string *peer = textMember(members, "peer");
    const std::string *publicKey = textMember(members, "public_key");
    const JsonValue *grant = FindOrNull(members, "grant");
    if (peer == nullptr || publicKey == nullptr || grant == nullptr || grant->kind() != JsonValue::Kind::Object)
        return std::nullopt;
    const std::string *grantBody = textMember(grant->asObject(), "body");
    const std::string *signature = textMember(grant->asObject(), "signature");
    if (grantBody == nullptr || signature == nullptr)
        return std::nullopt;
    return ProvenKey{*peer, *publicKey, Signed{*grantBody, *signature}};
}

// The key an invitation file proves for the peer under the local grant's revision, if any.
std::optional<std::string> provenBy(const std::filesystem::path &file, const std::string &network,
                                    const std::string &peer, const NetworkPolicy &policy,
                                    const LocalGrant &local)
{
    Invitation invitation;
    readPrivate(file, invitation);
    if (invitation.network != network || !invitation.response)
        return std::nullopt;
    const std::optional<ProvenKey> proven = responseMembers(*invitation.response);
    if (!proven || proven->peer != peer)
        return std::nullopt;
    Grant grant;
    openSigned(proven->grant, policy.ownerKey, grant);
    if (grant.revision != local.revision || grant.subject != peer || grant.subjectKey != proven->publicKey)
        return std::nullopt;
    return proven->publicKey;
}

} // namespace

std::string PeerPublic(const Server &server, const std::string &network, const std::string &peer)
{
    const LocalPolicy policy = server.livePolicy();
    const NetworkPolicy *known = policy.network(network);
    const LocalGrant *local = known != nullptr ? FindPeerGrant(*known, peer) : nullptr;
    RejectUnless(local != nullptr && PeerGrantInForce(*local, peer, server.unixNow()), "peer_not_enrolled");

    const auto entries = InvitationEntries(server.directory());
    for (const std::string &name : entries.value_or(std::vector<std::string>{})) {
        try {
            const auto key =
                provenBy(server.directory() / kInvitationDirectory / name, network, peer, *known, *local);
            if (key)
                return *key;
        } catch (...) {
            // An entry that does not prove the key is skipped.
        }
    }
    return server.joinedPeerPublic(network, peer);
}

} // namespace keystead
