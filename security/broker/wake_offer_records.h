#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "security/json_record.h"
#include "security/signed_record.h"

// What a target signs about itself for the mediator, and the values of the requester's
// "power.configure" and "power.reserve" intents.
namespace keystead {

// The owner's choice on the target whether it may be woken, signed by the target.
struct WakePermission
{
    std::string configuration;
    std::string kind;
    std::string network;
    std::string target;
    std::int64_t generation = 0;
    bool enabled = false;
    std::int64_t expires = 0;

    static constexpr auto fields()
    {
        return std::tuple{field("configuration", &WakePermission::configuration),
                          field("kind", &WakePermission::kind),
                          field("network", &WakePermission::network),
                          field("target", &WakePermission::target),
                          field("generation", &WakePermission::generation),
                          field("enabled", &WakePermission::enabled),
                          field("expires", &WakePermission::expires)};
    }
};

struct WakeOfferInterface
{
    std::string address;
    std::string mask;
    std::string mac;

    static constexpr auto fields()
    {
        return std::tuple{field("address", &WakeOfferInterface::address), field("mask", &WakeOfferInterface::mask),
                          field("mac", &WakeOfferInterface::mac)};
    }
};

// How the target can be reached on its LAN, offered to one requester.
struct WakeTargetOffer
{
    std::int64_t protocol = 0;
    std::string kind;
    std::string network;
    std::string target;
    std::string requester;
    std::string requesterKey;
    std::string configuration;
    std::int64_t expires = 0;
    List<WakeOfferInterface> interfaces;
    List<std::string> modes;
    bool coldBoot = false;

    static constexpr auto fields()
    {
        return std::tuple{field("protocol", &WakeTargetOffer::protocol),
                          field("kind", &WakeTargetOffer::kind),
                          field("network", &WakeTargetOffer::network),
                          field("target", &WakeTargetOffer::target),
                          field("requester", &WakeTargetOffer::requester),
                          field("requester_key", &WakeTargetOffer::requesterKey),
                          field("configuration", &WakeTargetOffer::configuration),
                          field("expires", &WakeTargetOffer::expires),
                          field("interfaces", &WakeTargetOffer::interfaces),
                          field("power_modes", &WakeTargetOffer::modes),
                          field("cold_boot_ready", &WakeTargetOffer::coldBoot)};
    }
};

// A signed device result ("resource-result") carrying a permission or an offer.
template <class Inner>
struct WakeResult
{
    std::int64_t version = 0;
    std::string kind;
    std::string network;
    std::string sender;
    std::string target;
    std::string id;
    std::string requestSha;
    std::string state;
    Inner result;
    std::string error;
    std::int64_t issued = 0;

    static constexpr auto fields()
    {
        return std::tuple{field("version", &WakeResult::version),      field("kind", &WakeResult::kind),
                          field("network", &WakeResult::network),      field("sender", &WakeResult::sender),
                          field("target", &WakeResult::target),        field("id", &WakeResult::id),
                          field("request_sha256", &WakeResult::requestSha), field("state", &WakeResult::state),
                          field("result", &WakeResult::result),        field("error", &WakeResult::error),
                          field("issued", &WakeResult::issued)};
    }

    // Version, kind, network, a completed state without error, and an issue time from
    // `maxAge` seconds ago to 5 s ahead of `now`.
    bool completedFor(const std::string &expectedNetwork, std::int64_t now, std::int64_t maxAge) const
    {
        return version == 1 && kind == "resource-result" && network == expectedNetwork && state == "completed"
            && error.empty() && issued >= now - maxAge && issued <= now + 5;
    }
};

using WakePermissionResult = WakeResult<WakePermission>;
using WakeOfferResult = WakeResult<WakeTargetOffer>;

// The value of a "power.configure" intent.
struct WakeOfferValue
{
    std::optional<Signed> offer;
    std::optional<Signed> policy;

    static constexpr auto fields()
    {
        return std::tuple{field("offer", &WakeOfferValue::offer), field("policy", &WakeOfferValue::policy)};
    }
};

// The value of a "power.reserve" intent.
struct WakeReserveValue
{
    std::string profile;
    std::string revision;
    std::string signalId;
    std::optional<Signed> policy;

    static constexpr auto fields()
    {
        return std::tuple{field("profile", &WakeReserveValue::profile), field("revision", &WakeReserveValue::revision),
                          field("signal_id", &WakeReserveValue::signalId), field("policy", &WakeReserveValue::policy)};
    }
};

} // namespace keystead
