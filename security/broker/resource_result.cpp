#include "security/broker/resource_result.h"

#include "security/broker/credential_keys.h"
#include "security/broker/peer_public.h"
#include "security/broker/power_peers.h"
#include "security/broker/server.h"
#include "security/json_writer.h"
#include "security/map_find.h"
#include "security/rejected.h"
#include "security/utf8.h"

namespace keystead {

namespace {

constexpr std::size_t kMaxResultJson = 12000;
constexpr std::size_t kResultMembers = 11;

// A text member's value; a missing member or one of another type counts as the empty text.
std::string textOf(const JsonValue::Object &object, const std::string &key)
{
    const JsonValue *value = FindOrNull(object, key);
    return value != nullptr && value->kind() == JsonValue::Kind::Text ? value->asText() : std::string();
}

bool isText(const JsonValue::Object &object, const std::string &key)
{
    const JsonValue *value = FindOrNull(object, key);
    return value != nullptr && value->kind() == JsonValue::Kind::Text;
}

std::size_t characters(const std::string &text)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += std::max<std::size_t>(1, Utf8SequenceLength(text, at)))
        ++count;
    return count;
}

void checkSize(const JsonValue &result)
{
    std::string json;
    try {
        json = Canonical(result);
    } catch (...) {
        throw Rejected("resource_result_size");
    }
    RejectUnless(json.size() <= kMaxResultJson, "resource_result_size");
}

void checkContext(const JsonValue::Object &result, const LocalPolicy &policy)
{
    const JsonValue *version = FindOrNull(result, "version");
    const bool versionOne = version != nullptr && version->kind() == JsonValue::Kind::Number && version->asNumber() == 1;
    const bool valid = result.size() == kResultMembers && isText(result, "kind")
        && textOf(result, "kind") == "resource-result" && versionOne && isText(result, "sender")
        && textOf(result, "sender") == policy.device;
    RejectUnless(valid, "resource_result_context");
}

// A result addressed to this device is only its own wake permission for that network.
void checkWakePermission(const JsonValue::Object &result, const LocalPolicy &policy, const std::string &network)
{
    const JsonValue *inner = FindOrNull(result, "result");
    const bool permission = inner != nullptr && inner->kind() == JsonValue::Kind::Object
        && isText(inner->asObject(), "kind") && textOf(inner->asObject(), "kind") == "wake-permission"
        && isText(inner->asObject(), "target") && textOf(inner->asObject(), "target") == policy.device
        && isText(inner->asObject(), "network") && textOf(inner->asObject(), "network") == network;
    RejectUnless(permission, "resource_result_context");
    RejectUnless(policy.network(network) != nullptr, "network_denied");
}

void checkFields(const JsonValue::Object &result)
{
    const std::string state = textOf(result, "state");
    const std::size_t idLength = characters(textOf(result, "id"));
    const bool valid = isText(result, "request_sha256") && characters(textOf(result, "request_sha256")) == 64
        && isText(result, "id") && idLength >= 16 && idLength <= 100
        && (state == "completed" || state == "failed" || state == "unknown");
    RejectUnless(valid, "resource_result_fields");
}

} // namespace

Signed signResourceResult(const Server &server, const JsonValue &result, bool powerOnly)
{
    const LocalPolicy policy = server.livePolicy();
    checkSize(result);
    RejectUnless(result.kind() == JsonValue::Kind::Object, "resource_result_context");
    const JsonValue::Object &members = result.asObject();
    checkContext(members, policy);

    const std::string network = textOf(members, "network");
    const std::string target = textOf(members, "target");
    if (target == policy.device)
        checkWakePermission(members, policy, network);
    else if (powerOnly)
        PowerPeer(server, network, target); // each refuses a target it does not know
    else
        PeerPublic(server, network, target);

    checkFields(members);
    const SecretBytes deviceKey = DevicePrivateKey(server.credentials());
    return Sign(result, deviceKey.view());
}

} // namespace keystead
