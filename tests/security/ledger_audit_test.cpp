#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "security/json_writer.h"
#include "security/ledger_audit.h"
#include "tests/support/code_of.h"
#include "tests/support/engine_fixture.h"

namespace keystead {
namespace {

namespace fs = std::filesystem;
using test::CodeOf;
using test::EngineFixture;

std::string readLedgerFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<fs::path> entriesOf(const fs::path &dir)
{
    std::set<fs::path> entries;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        entries.insert(entry.path());
    return entries;
}

std::string auditCode(const EngineFixture &f)
{
    return CodeOf([&] { f.audit(); });
}

void expectAudit(const LedgerAudit &audit, std::uint64_t sequence, std::int64_t unresolved, bool ready)
{
    EXPECT_EQ(audit.sequence, sequence);
    EXPECT_EQ(audit.unresolved, unresolved);
    EXPECT_EQ(audit.ready, ready);
}

TEST(LedgerAudit, CountsRowsAndUnresolvedActions)
{
    EngineFixture f;
    f.open().reset();
    expectAudit(f.audit(), 2, 0, true);

    f.open()->Execute(f.request(), f.payload);
    expectAudit(f.audit(), 4, 0, true);

    f.outcome.state = "unknown";
    f.command.id = "cmd-2";
    f.open()->Execute(f.request(), f.payload);
    expectAudit(f.audit(), 5, 1, false);
}

TEST(LedgerAudit, PrintsItsFieldsUnderTheirKeys)
{
    EXPECT_EQ(Canonical(LedgerAudit{4, 1, false}), R"({"ledger_sequence":4,"unresolved_actions":1,"ready":false})");
}

TEST(LedgerAudit, RefusesAPolicyTheJournalDoesNotHold)
{
    EngineFixture f;
    f.open().reset();
    f.policy.revision = 6;
    EXPECT_EQ(auditCode(f), "audit_policy_disagreement") << "a higher revision not yet journaled";
    f.policy.revision = 5;
    f.localGrant().expires += 1;
    EXPECT_EQ(auditCode(f), "audit_policy_disagreement") << "other content at the same revision";
    f.localGrant().expires -= 1;
    f.policy.version = 2;
    EXPECT_EQ(auditCode(f), "invalid_local_policy");
}

TEST(LedgerAudit, WritesNothingToAnEmptyLog)
{
    EngineFixture f;
    fs::create_directory(f.ledger());
    fs::permissions(f.ledger(), fs::perms(0700));
    std::ofstream(f.ledger() / "state.lock").close();
    std::ofstream(f.ledger() / "actions.log").close();
    fs::permissions(f.ledger() / "state.lock", fs::perms(0600));
    fs::permissions(f.ledger() / "actions.log", fs::perms(0600));
    EXPECT_EQ(auditCode(f), "audit_policy_disagreement") << "no identity";
    EXPECT_EQ(fs::file_size(f.ledger() / "actions.log"), 0u);
}

struct MissingCase
{
    std::string name;
    std::function<void(const EngineFixture &)> damage;
};

TEST(LedgerAudit, NeverCreatesALedger)
{
    const std::vector<MissingCase> cases = {
        {"no ledger directory", [](const EngineFixture &f) { fs::remove_all(f.ledger()); }},
        {"no state.lock", [](const EngineFixture &f) { fs::remove(f.ledger() / "state.lock"); }},
        {"no actions.log", [](const EngineFixture &f) { fs::remove(f.ledger() / "actions.log"); }},
        {"an actions.log that is a symbolic link",
         [](const EngineFixture &f) {
             fs::rename(f.ledger() / "actions.log", f.dir / "actions.log");
             fs::create_symlink(f.dir / "actions.log", f.ledger() / "actions.log");
         }},
    };
    for (const MissingCase &c : cases) {
        EngineFixture f;
        f.open().reset();
        c.damage(f);
        const std::set<fs::path> before = entriesOf(f.dir.path());
        EXPECT_EQ(auditCode(f), "audit_existing_ledger_required") << c.name;
        EXPECT_EQ(entriesOf(f.dir.path()), before) << c.name;
    }
}

TEST(LedgerAudit, StaysOffALiveLedgerButAuditsACopy)
{
    EngineFixture f;
    const auto engine = f.open();
    engine->Execute(f.request(), f.payload);
    const std::string before = readLedgerFile(f.ledger() / "actions.log");
    EXPECT_EQ(auditCode(f), "journal_in_use");

    const fs::path copy = f.dir / "copy";
    fs::copy(f.ledger(), copy);
    fs::permissions(copy, fs::perms(0700));
    expectAudit(AuditLedger(copy, f.journalKey, f.policy), 4, 0, true);
    EXPECT_EQ(readLedgerFile(copy / "actions.log"), before);
    f.command.id = "cmd-2";
    EXPECT_EQ(CodeOf([&] { engine->Execute(f.request(), f.payload); }), "ok") << "the live engine goes on";
}

} // namespace
} // namespace keystead
