#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "security/desktop_intent.h"
#include "security/json_record.h"
#include "security/json_value.h"
#include "security/memory_runtime_config.h"
#include "security/session_proof.h"
#include "security/signed_record.h"
#include "security/wake/amt_config.h"
#include "security/wake/wol_config.h"
#include "security/broker/intent.h"
#include "security/broker/pairing_records.h"

// The request record of the broker socket. Every line the server reads is decoded strictly
// into it, so a key it does not declare, at any depth, refuses the whole line.
namespace keystead {

struct WireSource
{
    std::string provider;
    std::string project;
    std::string thread;

    static constexpr auto fields()
    {
        return std::tuple{field("provider", &WireSource::provider), field("project", &WireSource::project),
                          field("thread", &WireSource::thread)};
    }
};

struct WireArtifact
{
    std::string device;
    std::string resource;
    std::string version;
    std::string hash;

    static constexpr auto fields()
    {
        return std::tuple{field("device", &WireArtifact::device), field("resource", &WireArtifact::resource),
                          field("version", &WireArtifact::version), field("hash", &WireArtifact::hash)};
    }
};

// All keys are optional but `op`; each op reads only its own.
struct Wire
{
    std::optional<WOLConfig> wol;
    std::optional<Signed> wakeOffer;
    std::int64_t wakePolicyGeneration = 0;
    std::int64_t wakePolicyUntil = 0;
    std::string wakeConfiguration;
    List<std::string> wakePeers;
    std::optional<AMTConfig> amt;
    std::optional<JsonValue> taskRun; // an object; no op reads it
    std::optional<WireSource> source;
    std::string messageRef;
    List<WireArtifact> artifacts;
    std::optional<MemoryRuntimeConfig> runtime;
    std::optional<Invitation> invitation;
    std::optional<JsonValue> memoryPayload; // an object; no op reads it
    std::string conversation;
    std::string eventId;
    std::int64_t offset = 0;
    std::optional<Signed> signed_;
    Map<JsonValue> resourceResult; // an object of any values, none of its members null
    std::optional<DesktopIntent> desktop;
    std::string key;
    std::string value;
    std::optional<RememberedContext> remembered;
    std::string network;
    std::string peer;
    std::optional<PairPacket> pair;
    std::string op;
    std::optional<Intent> intent;
    std::optional<Envelope> envelope;
    std::string state;
    std::optional<SessionContext> session;

    static constexpr auto fields()
    {
        return std::tuple{field("wol", &Wire::wol, Omit::WhenEmpty),
                          field("wake_offer", &Wire::wakeOffer, Omit::WhenEmpty),
                          field("wake_policy_generation", &Wire::wakePolicyGeneration, Omit::WhenEmpty),
                          field("wake_policy_until", &Wire::wakePolicyUntil, Omit::WhenEmpty),
                          field("wake_configuration", &Wire::wakeConfiguration, Omit::WhenEmpty),
                          field("wake_peers", &Wire::wakePeers, Omit::WhenEmpty),
                          field("amt", &Wire::amt, Omit::WhenEmpty),
                          field("task_run", &Wire::taskRun, Omit::WhenEmpty),
                          field("source", &Wire::source, Omit::WhenEmpty),
                          field("message_ref", &Wire::messageRef, Omit::WhenEmpty),
                          field("artifacts", &Wire::artifacts, Omit::WhenEmpty),
                          field("runtime", &Wire::runtime, Omit::WhenEmpty),
                          field("invitation", &Wire::invitation, Omit::WhenEmpty),
                          field("memory_payload", &Wire::memoryPayload, Omit::WhenEmpty),
                          field("conversation", &Wire::conversation, Omit::WhenEmpty),
                          field("event_id", &Wire::eventId, Omit::WhenEmpty),
                          field("offset", &Wire::offset, Omit::WhenEmpty),
                          field("signed", &Wire::signed_, Omit::WhenEmpty),
                          field("resource_result", &Wire::resourceResult, Omit::WhenEmpty),
                          field("desktop", &Wire::desktop, Omit::WhenEmpty),
                          field("key", &Wire::key, Omit::WhenEmpty),
                          field("value", &Wire::value, Omit::WhenEmpty),
                          field("remembered", &Wire::remembered, Omit::WhenEmpty),
                          field("network", &Wire::network, Omit::WhenEmpty),
                          field("peer", &Wire::peer, Omit::WhenEmpty),
                          field("pair", &Wire::pair, Omit::WhenEmpty),
                          field("op", &Wire::op),
                          field("intent", &Wire::intent, Omit::WhenEmpty),
                          field("envelope", &Wire::envelope, Omit::WhenEmpty),
                          field("state", &Wire::state, Omit::WhenEmpty),
                          field("session", &Wire::session, Omit::WhenEmpty)};
    }
};

// Decodes one request line, newline included, under every rule of the strict reader.
// Throws Rejected with the reader's code; a member that must be an object and is not is
// "invalid_schema".
Wire DecodeRequest(std::string_view line);

} // namespace keystead
