#include "security/broker/server.h"
#include "security/broker/wake_amt.h"
#include "security/broker/wake_intent.h"
#include "security/broker/wake_profiles.h"
#include "security/broker/wake_store.h"
#include "security/broker/wire.h"
#include "security/json_record.h"

namespace keystead {

namespace {

// One usable profile as wake.routes lists it.
struct RouteEntry
{
    std::string profile;
    std::string revision;
    std::string target;
    std::string targetKey;
    std::string configuration;
    std::string method;
    bool configured = true;
    bool verified = false;
    std::int64_t cooldown = 0;

    static constexpr auto fields()
    {
        return std::tuple{field("profile", &RouteEntry::profile),
                          field("revision", &RouteEntry::revision),
                          field("target", &RouteEntry::target),
                          field("target_key", &RouteEntry::targetKey),
                          field("configuration", &RouteEntry::configuration),
                          field("method", &RouteEntry::method),
                          field("configured", &RouteEntry::configured),
                          field("verified", &RouteEntry::verified),
                          field("cooldown_seconds", &RouteEntry::cooldown)};
    }
};

} // namespace

Reply WakeRoutes(const Server &server, const Wire &request)
{
    const WakeIntent opened = wakeIntent(server, request, "power.routes");
    const WakeState state = readWakeState(server);
    const std::int64_t now = server.unixNow();
    std::vector<RouteEntry> entries;
    for (const auto &[id, profile] : *state.profiles) {
        if (profile.network == request.network && profile.allows(request.peer, opened.requesterKey)
            && !profile.disabled && TargetKeyHolds(server, profile))
            entries.push_back({id, profile.revision, profile.target, profile.targetKey, profile.configuration,
                               profile.method, true, false, wakeCooldown(profile, now)});
    }
    Reply reply;
    reply.set("profiles", List<RouteEntry>(std::move(entries)));
    return reply;
}

} // namespace keystead
