
/*
 * Turns a target's signed LAN offer, carried inside a requester's signed intent, into a request to
 * store a Wake-on-LAN profile. The intent is opened first; the offer is then matched with the one
 * inside it, decoded, verified with the target's key and checked against requester and time. An
 * enabled permission for the same configuration must come with it. Only then is a local interface
 * chosen and an internal wake.wol.configure request handed to WakeAMT.
 */
#include "security/broker/power_peers.h"
#include "security/broker/server.h"
#include "security/broker/wake_amt.h"
#include "security/broker/wake_intent.h"
#include "security/broker/wake_permission.h"
#include "security/broker/wake_store.h"
#include "security/broker/wire.h"
#include "security/encoding.h"
#include "security/map_find.h"
#include "security/rejected.h"
#include "security/json_reader.h"
#include "security/strict.h"

namespace keystead {

namespace {

// Bounds both the age of the signed result and how far ahead the offer may expire. At now = 1000
// the result must be issued from 935 to 1005 and the offer must expire from 1000 to 1065.
constexpr std::int64_t kOfferLifetime = 65;
constexpr std::size_t kMaxOfferInterfaces = 16;

// The signed offer inside the intent, which must be the one the request carries.
WakeOfferValue offerValue(const DesktopIntent &intent, const Signed &offer)
{
    WakeOfferValue value;
    try {
        JsonValue members = ReadJson(intent.value);
        // A requester without a permission may send it as null, which the record cannot hold.
        if (members.kind() == JsonValue::Kind::Object) {
            const JsonValue *policy = FindOrNull(members.asObject(), "policy");
            if (policy != nullptr && policy->isNull())
                members.asObject().erase("policy");
        }
        BindJson(std::move(members), value);
    } catch (...) {
        throw Rejected("wake_offer_mismatch");
    }
    // The requester's signature covers the offer named in the intent, so a different offer placed
    // beside it in the request is refused.
    RejectUnless(value.offer.has_value() && *value.offer == offer, "wake_offer_mismatch");
    return value;
}

// Reads the body before its signature is checked, because the sender named in it selects the key.
// The caller must verify the packet before relying on the result.
WakeOfferResult offerResult(const Signed &offer, const Wire &request, std::int64_t now)
{
    WakeOfferResult result;
    try {
        const Bytes body = Decode(offer.body, -1);
        RejectUnless(body.size() <= kMaxWakeResultBody, "wake_offer_invalid");
        Strict(AsText(body), result);
    } catch (...) {
        throw Rejected("wake_offer_invalid");
    }
    // The result is addressed to the requester, whereas the offer inside it names the device to be
    // woken as its target.
    RejectUnless(result.completedFor(request.network, now, kOfferLifetime) && result.target == request.peer,
                 "wake_offer_invalid");
    return result;
}

void checkOffer(const WakeOfferResult &result, const Wire &request, const std::string &requesterKey, std::int64_t now)
{
    const WakeTargetOffer &offer = result.result;
    // A device can offer only itself, since the offer's target must be the result's sender. The
    // requester's key must be the one that opened the intent, so an offer made out to an earlier
    // key of the same peer fails.
    const bool valid = offer.protocol == 1 && offer.kind == "wake-offer" && offer.network == request.network
        && offer.target == result.sender && offer.requester == request.peer && offer.requesterKey == requesterKey
        && offer.expires >= now && offer.expires <= now + kOfferLifetime && offer.configuration.size() == 64
        && offer.interfaces.value_or(std::vector<WakeOfferInterface>{}).size() <= kMaxOfferInterfaces;
    RejectUnless(valid, "wake_offer_expired");
}

WakePermission enabledPermission(const WakeOfferValue &value, const std::string &targetKey, const Wire &request,
                                 const WakeTargetOffer &offer, std::int64_t now)
{
    try {
        const WakePermission permission = verifyWakePermission(value.policy, targetKey, request.network, offer.target, now);
        // Consent is bound to one configuration digest: a permission signed for another
        // configuration does not cover this offer.
        RejectUnless(permission.enabled && permission.configuration == offer.configuration, "wake_permission_denied");
        return permission;
    } catch (...) {
        throw Rejected("wake_permission_denied");
    }
}

// The first pairing of a local IPv4 address, in the system's order, with an offered
// address that forms a valid route on one subnet.
WOLConfig lanRoute(const WakeNetwork &network, const WakeTargetOffer &offer)
{
    const std::optional<std::vector<NetworkInterface>> interfaces = network.interfaces();
    // A failed interface listing gets its own code, apart from a listing in which nothing matches.
    RejectUnless(interfaces.has_value(), "wake_interface_unavailable");
    for (const NetworkInterface &local : *interfaces) {
        if (!local.up || !local.broadcast || local.loopback)
            continue;
        for (const InterfaceAddress &address : local.addresses) {
            for (const WakeOfferInterface &offered : offer.interfaces.value_or(std::vector<WakeOfferInterface>{})) {
                // Only the address and MAC come from the offer; the mask is that of the local
                // interface.
                WOLConfig candidate{local.name, FormatIPv4(address.address), FormatIPv4(address.mask),
                                    offered.address, offered.mac};
                try {
                    // A throw here only rules out this pairing, and the search goes on with the
                    // next one.
                    candidate.local(network);
                    return candidate;
                } catch (...) {
                }
            }
        }
    }
    throw Rejected("wake_no_lan_route");
}

// The requester first, then every requester the stored profile allowed whose key is unchanged.
std::vector<std::string> requestersOf(const Server &server, const Wire &request, const WakeProfile *stored)
{
    std::vector<std::string> requesters{request.peer};
    if (stored == nullptr || !stored->allowed)
        return requesters;
    for (const auto &[peer, key] : *stored->allowed) {
        // The requester already heads the list and would otherwise appear twice.
        if (peer == request.peer)
            continue;
        try {
            // A peer whose key changed or cannot be looked up is dropped quietly, so one lost
            // requester does not block the new offer.
            if (PowerIdentity(server, request.network, peer) == key)
                requesters.push_back(peer);
        } catch (...) {
        }
    }
    return requesters;
}

} // namespace

Reply ConfigureWakeOffer(const Server &server, const Wire &request)
{
    WakeIntent opened;
    try {
        opened = wakeIntent(server, request, "power.configure");
    } catch (...) {
        throw Rejected("wake_offer_required");
    }
    RejectUnless(request.wakeOffer.has_value(), "wake_offer_required");
    // One reading of the clock serves the result, offer and permission checks, so they all judge
    // the same moment.
    const std::int64_t now = server.unixNow();
    const WakeOfferValue value = offerValue(opened.intent, *request.wakeOffer);
    const WakeOfferResult result = offerResult(*request.wakeOffer, request, now);
    const std::string targetKey = PowerIdentity(server, request.network, result.sender);
    RejectUnless(VerifiedWakeBody(*request.wakeOffer, targetKey).has_value(), "wake_offer_signature");
    const WakeTargetOffer &offer = result.result;
    checkOffer(result, request, opened.requesterKey, now);
    const WakePermission permission = enabledPermission(value, targetKey, request, offer, now);
    const WOLConfig route = lanRoute(*server.wake().network, offer);

    const WakeState state = readWakeState(server);
    const WakeProfile *stored = FindOrNull(*state.profiles, WakeProfileId(request.network, offer.target, "wol"));
    // A profile pinned to another target key counts as absent: neither its requesters nor its
    // policy generation carry over to the new key.
    const WakeProfile *same = stored != nullptr && stored->targetKey == targetKey ? stored : nullptr;
    // Stops an older permission from replacing a newer one. With generation 5 stored, 5 and 6 pass
    // and 4 is refused.
    RejectUnless(same == nullptr || same->policyGeneration <= permission.generation, "wake_permission_stale");

    Wire configure;
    configure.op = "wake.wol.configure";
    configure.network = request.network;
    // The peer of this inner request is the device to be woken, no longer the requester, who moves
    // into wakePeers.
    configure.peer = offer.target;
    configure.wol = route;
    configure.wakePeers = requestersOf(server, request, same);
    configure.wakeConfiguration = offer.configuration;
    configure.wakePolicyGeneration = permission.generation;
    configure.wakePolicyUntil = permission.expires;
    return WakeAMT(server, configure);
}

} // namespace keystead
