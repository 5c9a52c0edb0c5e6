#include "security/engine.h"

#include <optional>

#include "security/encoding.h"
#include "security/json_writer.h"
#include "security/map_find.h"
#include "security/patterns.h"
#include "security/rejected.h"
#include "security/strict.h"

namespace keystead {

namespace {

// The action that only the result path may serve.
constexpr const char *kResultAction = "security.result.read";

Outcome fixedOutcome(const char *state, std::string code)
{
    return {state, std::move(code), std::nullopt};
}

// network ":" subject ":" command id; none of the three may hold a ':'.
std::string actionKey(const Command &command)
{
    return command.network + ":" + command.subject + ":" + command.id;
}

Outcome invokeHandler(const Handler &handler, const Command &command, ByteView payload)
{
    try {
        return handler(command, payload);
    } catch (...) {
        return fixedOutcome("unknown", "adapter_panic");
    }
}

Outcome accepted(Outcome outcome)
{
    const bool knownState = outcome.state == "completed" || outcome.state == "failed" || outcome.state == "unknown";
    const bool payloadFits = !outcome.payload || outcome.payload->size() <= kMaxCommandPayload;
    if (knownState && pattern::id(outcome.code) && payloadFits)
        return outcome;
    return fixedOutcome("unknown", "invalid_adapter_outcome");
}

} // namespace

std::unique_ptr<Engine> NewEngine(const std::filesystem::path &dir, ByteView journalKey, ByteView deviceKey,
                                  PolicySource source, EngineClock clock, std::map<std::string, Handler> handlers)
{
    RejectUnless(!deviceKey.empty() && source && clock, "invalid_engine_context");
    for (const auto &[action, handler] : handlers)
        RejectUnless(pattern::actionID(action) && handler, "invalid_handler");
    auto signer = std::make_unique<PrivateKeySigner>(deviceKey);
    std::unique_ptr<Engine> engine(
        new Engine(std::move(signer), std::move(source), std::move(clock), std::move(handlers)));
    const CheckedPolicy policy = engine->snapshot();
    engine->m_journal = openJournal(dir, journalKey);
    engine->syncPolicy(policy);
    return engine;
}

Engine::Engine(std::unique_ptr<PrivateKeySigner> signer, PolicySource source, EngineClock clock,
               std::map<std::string, Handler> handlers)
    : m_signer(std::move(signer)), m_source(std::move(source)), m_clock(std::move(clock)),
      m_handlers(std::move(handlers))
{
}

Engine::~Engine()
{
    try {
        Close();
    } catch (const std::exception &) {
        // Nobody is left to tell; Close was the place to see the error.
    }
}

CheckedPolicy Engine::snapshot()
{
    LocalPolicy current;
    try {
        current = m_source();
    } catch (...) {
        throw Rejected("local_policy_unavailable");
    }
    // A round trip through the strict reader: the copy shares nothing with the source's.
    std::string json;
    LocalPolicy copy;
    try {
        json = Canonical(current);
        if (m_lastSnapshot && m_lastSnapshot->json == json)
            return m_lastSnapshot->policy;
        Strict(json, copy);
    } catch (const std::exception &) {
        throw Rejected("invalid_local_policy");
    }
    CheckedPolicy checked = CheckedPolicy::Of(std::move(copy));
    RejectUnless(Encode(m_signer->publicKey()) == checked.policy.deviceKey, "device_signer_mismatch");
    m_lastSnapshot = LastSnapshot{std::move(json), checked};
    return checked;
}

void Engine::syncPolicy(const CheckedPolicy &policy)
{
    m_journal->policy(policy.policy, policy.hash);
}

Verified Engine::admit(const CheckedPolicy &policy, const Request &request, ByteView payload)
{
    syncPolicy(policy);
    Verified verified = Verify(request, policy, payload, m_clock());
    m_journal->policy(policy.policy, verified.policyHash);
    return verified;
}

Signed Engine::receipt(const LocalPolicy &policy, const Verified &verified, Outcome outcome) const
{
    const Command &command = verified.command;
    const Receipt receipt{1,          "receipt",          command.network, policy.device,      command.subject,
                          command.id, verified.requestHash, policy.revision, std::move(outcome)};
    return SignWith(receipt, m_signer.get());
}

Signed Engine::answerRepeat(const ActionState &known, const LocalPolicy &policy, const Verified &verified) const
{
    RejectUnless(known.digest == verified.requestHash, "action_id_conflict");
    if (known.receipt)
        return *known.receipt;
    return receipt(policy, verified, fixedOutcome("unknown", "unconfirmed_previous_dispatch"));
}

void Engine::reach(ExecuteStep step) const
{
    if (m_stepHook)
        m_stepHook(step);
}

Signed Engine::Execute(const Request &request, ByteView payloadView)
{
    RejectUnless(payloadView.size() <= kMaxCommandPayload, "invalid_context");
    const Bytes payload(payloadView.begin(), payloadView.end());
    std::lock_guard lock(m_mutex);
    RejectUnless(!m_closed, "engine_closed");

    CheckedPolicy policy = snapshot();
    const Verified verified = admit(policy, request, payload);
    RejectUnless(verified.command.action != kResultAction, "recovery_requires_result_path");
    const Handler &handler = FindOrReject(m_handlers, verified.command.action, "adapter_unavailable");
    const std::string key = actionKey(verified.command);
    if (const ActionState *known = m_journal->state(key))
        return answerRepeat(*known, policy.policy, verified);

    reach(ExecuteStep::BeforeAttempt);
    m_journal->append({.kind = "attempt", .id = key, .digest = verified.requestHash});
    reach(ExecuteStep::AfterAttempt);

    // The policy may have changed while the attempt was written: check once more.
    std::optional<Verified> again;
    Outcome outcome;
    try {
        CheckedPolicy fresh = snapshot();
        again = admit(fresh, request, payload);
        policy = std::move(fresh);
    } catch (...) {
        outcome = fixedOutcome("failed", Code(std::current_exception()));
    }
    if (again)
        outcome = accepted(invokeHandler(handler, again->command, payload));

    const bool final = outcome.state != "unknown";
    const Signed signedReceipt = receipt(policy.policy, verified, std::move(outcome));
    if (final) {
        reach(ExecuteStep::BeforeTerminal);
        m_journal->append(
            {.kind = "terminal", .id = key, .digest = verified.requestHash, .receipt = signedReceipt});
        reach(ExecuteStep::AfterTerminal);
    }
    return signedReceipt;
}

Signed Engine::Result(const Request &request, ByteView payload)
{
    std::lock_guard lock(m_mutex);
    RejectUnless(!m_closed, "engine_closed");
    const CheckedPolicy policy = snapshot();
    const Verified verified = admit(policy, request, payload);
    const ActionState *known = m_journal->state(actionKey(verified.command));
    RejectUnless(known != nullptr, "result_unavailable");
    return answerRepeat(*known, policy.policy, verified);
}

void Engine::JournalPolicy()
{
    std::lock_guard lock(m_mutex);
    RejectUnless(!m_closed, "engine_closed");
    syncPolicy(snapshot());
}

void Engine::Close()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    m_signer.reset(); // the key object wipes the private key as it goes
    if (m_journal)
        m_journal->Close();
}

} // namespace keystead
