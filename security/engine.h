#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "security/admission.h"
#include "security/bytes.h"
#include "security/journal.h"
#include "security/local_policy.h"
#include "security/receipt.h"
#include "security/signed_record.h"
#include "security/signer.h"

// Runs verified commands at most once: every new command is journaled before its handler
// runs, and a request that comes again gets the journaled receipt, or an "unknown"
// receipt when its first run never reached a final outcome, and never runs again.
namespace keystead {

// Supplies the current local policy; throws when it cannot.
using PolicySource = std::function<LocalPolicy()>;
// Whole seconds since the Unix epoch.
using EngineClock = std::function<std::int64_t()>;
// The only place where a command takes effect.
using Handler = std::function<Outcome(const Command &command, ByteView payload)>;

// The points between the durable steps of a new command, where a crash must not let it
// run twice.
enum class ExecuteStep { BeforeAttempt, AfterAttempt, BeforeTerminal, AfterTerminal };

class Engine
{
public:
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Verifies the request against the current policy, journals an attempt, runs the
    // action's handler once and returns the signed receipt, journaled when the outcome is
    // final. A repeat is answered from the journal without running anything.
    Signed Execute(const Request &request, ByteView payload);

    // The receipt of an earlier Execute of the same request; runs nothing.
    Signed Result(const Request &request, ByteView payload);

    // Journals the source's current policy right away, as the next command would.
    void JournalPolicy();

    // Closes the journal and wipes the device key; closing again does nothing.
    void Close();

    // Called at each step of a new command, so that tests can stop the process there.
    void setStepHookForTesting(std::function<void(ExecuteStep)> hook) { m_stepHook = std::move(hook); }
    void setJournalSyncForTesting(std::function<void(int fd)> sync) { m_journal->setSyncForTesting(std::move(sync)); }

private:
    friend std::unique_ptr<Engine> NewEngine(const std::filesystem::path &, ByteView, ByteView, PolicySource,
                                             EngineClock, std::map<std::string, Handler>);

    Engine(std::unique_ptr<PrivateKeySigner> signer, PolicySource source, EngineClock clock,
           std::map<std::string, Handler> handlers);

    CheckedPolicy snapshot();
    void syncPolicy(const CheckedPolicy &policy);
    // Syncs the policy, verifies the request against it now, and checks it with the journal.
    Verified admit(const CheckedPolicy &policy, const Request &request, ByteView payload);
    Signed receipt(const LocalPolicy &policy, const Verified &verified, Outcome outcome) const;
    Signed answerRepeat(const ActionState &known, const LocalPolicy &policy, const Verified &verified) const;
    void reach(ExecuteStep step) const;

    std::mutex m_mutex;
    std::unique_ptr<Journal> m_journal;
    std::unique_ptr<PrivateKeySigner> m_signer;
    PolicySource m_source;
    EngineClock m_clock;
    std::map<std::string, Handler> m_handlers;
    // The last snapshot by the canonical JSON it was read back from: the same JSON again
    // reads back into the same checked policy.
    struct LastSnapshot
    {
        std::string json;
        CheckedPolicy policy;
    };
    std::optional<LastSnapshot> m_lastSnapshot;
    bool m_closed = false;
    std::function<void(ExecuteStep)> m_stepHook;
};

// Builds the engine over the ledger directory `dir` with the 32-byte journal key and the
// 64-byte Ed25519 device key, and journals the identity and the current policy. Throws
// Rejected "invalid_engine_context", "invalid_handler", "invalid_signer", the snapshot's
// codes or the journal's.
std::unique_ptr<Engine> NewEngine(const std::filesystem::path &dir, ByteView journalKey, ByteView deviceKey,
                                  PolicySource source, EngineClock clock, std::map<std::string, Handler> handlers);

} // namespace keystead
