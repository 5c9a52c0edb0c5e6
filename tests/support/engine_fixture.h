#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "security/crypto.h"
#include "security/engine.h"
#include "security/json_binder.h"
#include "security/json_reader.h"
#include "security/ledger_audit.h"
#include "tests/support/admission_fixture.h"
#include "tests/support/temp_dir.h"

namespace keystead::test {

// The receipt's body once it verifies with the device key (standard base64).
inline Receipt OpenedReceipt(const Signed &receipt, const std::string &deviceKey)
{
    JsonValue tree = ReadJson(AsText(signing::VerifiedBody(receipt, deviceKey)));
    // The strict reader takes no null for an optional; the engine writes an absent payload as one.
    JsonValue::Object &outcome = tree.asObject().at("outcome").asObject();
    if (outcome.at("payload").isNull())
        outcome.erase("payload");
    Receipt body;
    BindJson(std::move(tree), body);
    return body;
}

// An engine over a fresh ledger in a temporary directory, whose policy source and clock are
// the admission fixture's policy and time, with one handler for "agent.turn.start" that
// counts its runs and returns `outcome`.
struct EngineFixture : AdmissionFixture
{
    brevanta::test::TempDir dir;
    Bytes journalKey = Bytes(kAesKeySize, 0x44);
    Outcome outcome{"completed", "done", Bytes{'o', 'k'}};
    int runs = 0;

    std::filesystem::path ledger() const { return dir / "ledger"; }

    std::map<std::string, Handler> handlers()
    {
        return {{"agent.turn.start", [this](const Command &, ByteView) {
                     ++runs;
                     return outcome;
                 }}};
    }

    std::unique_ptr<Engine> open(std::map<std::string, Handler> table)
    {
        return NewEngine(ledger(), journalKey, deviceKey.privateKey().view(), [this] { return policy; },
                         [this] { return now; }, std::move(table));
    }
    std::unique_ptr<Engine> open() { return open(handlers()); }

    LedgerAudit audit() const { return AuditLedger(ledger(), journalKey, policy); }

    // The receipt's body once it verifies with the device key.
    Receipt opened(const Signed &receipt) const { return OpenedReceipt(receipt, deviceKey.publicText()); }
};

} // namespace keystead::test
