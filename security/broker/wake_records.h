#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "security/json_record.h"
#include "security/wake/amt_config.h"
#include "security/wake/wol_config.h"

// The mediator's wake profiles and wake attempts, as they are sealed in wake-amt.enc and
// wake-attempts/.
namespace keystead {

// A live reservation admits exactly one signed "power.signal" request.
struct WakeReservation
{
    std::string signal;
    std::string key;
    std::int64_t until = 0;

    static constexpr auto fields()
    {
        return std::tuple{field("signal", &WakeReservation::signal), field("key", &WakeReservation::key),
                          field("until", &WakeReservation::until)};
    }
    bool operator==(const WakeReservation &) const = default;
};

// How to wake one target by one method, and who may.
struct WakeProfile
{
    std::int64_t policyGeneration = 0;
    std::int64_t policyUntil = 0;
    bool disabled = false;
    WakeReservation reservation;
    std::int64_t lastIssued = 0;
    std::string configuration;
    std::string method;
    std::optional<WOLConfig> wol;
    std::string network;
    std::string target;
    std::string targetKey;
    std::string revision;
    Map<std::string> allowed;
    AMTConfig config;

    static constexpr auto fields()
    {
        return std::tuple{field("policy_generation", &WakeProfile::policyGeneration),
                          field("policy_until", &WakeProfile::policyUntil),
                          field("disabled", &WakeProfile::disabled),
                          field("reservation", &WakeProfile::reservation),
                          field("last_issued", &WakeProfile::lastIssued),
                          field("configuration", &WakeProfile::configuration),
                          field("method", &WakeProfile::method),
                          field("wol", &WakeProfile::wol, Omit::WhenEmpty),
                          field("network", &WakeProfile::network),
                          field("target", &WakeProfile::target),
                          field("target_key", &WakeProfile::targetKey),
                          field("revision", &WakeProfile::revision),
                          field("allowed", &WakeProfile::allowed),
                          field("config", &WakeProfile::config)};
    }

    // Whether `requester` is allowed with exactly this key.
    bool allows(const std::string &requester, const std::string &key) const;
};

// One admitted wake signal; "unknown" until a send reported success.
struct WakeAttempt
{
    std::string digest;
    std::string state;
    std::string profile;
    std::int64_t issued = 0;

    static constexpr auto fields()
    {
        return std::tuple{field("digest", &WakeAttempt::digest), field("state", &WakeAttempt::state),
                          field("profile", &WakeAttempt::profile), field("issued", &WakeAttempt::issued)};
    }
};

// The whole of wake-amt.enc. `attempts` is only carried: new attempts go to their own files.
struct WakeState
{
    Map<WakeProfile> profiles;
    Map<WakeAttempt> attempts;

    static constexpr auto fields()
    {
        return std::tuple{field("profiles", &WakeState::profiles), field("attempts", &WakeState::attempts)};
    }
};

// The value of a "power.signal" intent.
struct WakeSignalValue
{
    std::string profile;
    std::string revision;

    static constexpr auto fields()
    {
        return std::tuple{field("profile", &WakeSignalValue::profile), field("revision", &WakeSignalValue::revision)};
    }
};

inline constexpr std::int64_t kWakeCooldown = 15;
inline constexpr std::int64_t kWakeReservationSeconds = 40;
inline constexpr const char *kSignalAccepted = "signal_accepted";
inline constexpr const char *kSignalUnknown = "unknown";

// Hash(network|target|method): one profile per target and method.
std::string WakeProfileId(const std::string &network, const std::string &target, const std::string &method);
// Hash(network|requester|request id).
std::string WakeAttemptId(const std::string &network, const std::string &requester, const std::string &request);

// The seconds a requester is told to wait before it may reserve the profile again.
std::int64_t wakeCooldown(const WakeProfile &profile, std::int64_t now);

// Whether a signal issued at `lastIssued` still holds the profile back at `now`.
bool InWakeCooldown(std::int64_t lastIssued, std::int64_t now);

} // namespace keystead
