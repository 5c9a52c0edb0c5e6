#include "security/broker/desktop_signing.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "security/broker/credential_keys.h"
#include "security/broker/peer_grants.h"
#include "security/broker/server.h"
#include "security/rejected.h"

namespace keystead {

namespace {

// The wake actions by which a computer configures its own wake routes.
constexpr std::array<std::string_view, 4> kSelfWakeActions{"power.configure", "power.routes", "power.reserve",
                                                           "power.signal"};

bool isSelfWakeIntent(const LocalPolicy &policy, const DesktopIntent &intent)
{
    return policy.network(intent.network) != nullptr && intent.sender == policy.device
        && intent.target == policy.device
        && std::find(kSelfWakeActions.begin(), kSelfWakeActions.end(), intent.action) != kSelfWakeActions.end();
}

// Unlike the peer-key lookup, a grant is still in force in its expiry second here.
bool isGrantedPeerIntent(const LocalPolicy &policy, const DesktopIntent &intent, std::int64_t now)
{
    const NetworkPolicy *network = policy.network(intent.network);
    const LocalGrant *grant = network != nullptr ? FindPeerGrant(*network, intent.target) : nullptr;
    return grant != nullptr && grant->enabled && grant->subject == intent.target && grant->notBefore <= now
        && now <= grant->expires && intent.sender == policy.device;
}

} // namespace

Signed PrepareDesktop(const Server &server, const DesktopIntent &intent)
{
    const std::int64_t now = server.unixNow();
    intent.Validate(now);
    const LocalPolicy policy = server.livePolicy();
    RejectUnless(isSelfWakeIntent(policy, intent) || isGrantedPeerIntent(policy, intent, now), "desktop_peer_denied");
    const SecretBytes deviceKey = DevicePrivateKey(server.credentials());
    return Sign(intent, deviceKey.view());
}

} // namespace keystead
