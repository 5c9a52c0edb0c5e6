#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "security/broker/credentials.h"
#include "security/broker/private_files.h"
#include "security/broker/profile_audit.h"
#include "security/broker/provision.h"
#include "security/broker/server.h"
#include "security/broker/unix_time.h"
#include "security/ed25519.h"
#include "security/encoding.h"
#include "security/local_policy.h"
#include "tests/support/code_of.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace keystead {
namespace {

namespace fs = std::filesystem;
using test::TextOf;
using brevanta::test::entryNames;
using brevanta::test::modeOf;
using brevanta::test::TempDir;
using test::CodeOf;

constexpr const char *kAlreadyExists = "security directory already exists; never rekey automatically";


LocalPolicy policyOf(const fs::path &dir)
{
    LocalPolicy policy;
    readPrivate(dir / "policy.json", policy);
    return policy;
}

TEST(Provision, CreatesExactlyTheDirectoryPolicyAndCredentials)
{
    TempDir temp;
    const std::int64_t before = UnixSeconds();
    Provision(temp / "broker", "dev1", "net1");
    const std::int64_t after = UnixSeconds();

    EXPECT_EQ(entryNames(temp / "broker"), (std::set<std::string>{"credentials.json", "policy.json"}));
    EXPECT_EQ(modeOf(temp / "broker"), 0700u);
    EXPECT_EQ(modeOf(temp / "broker" / "policy.json"), 0600u);
    EXPECT_EQ(modeOf(temp / "broker" / "credentials.json"), 0600u);

    const LocalPolicy policy = policyOf(temp / "broker");
    EXPECT_NO_THROW(policy.Validate());
    EXPECT_EQ(policy.device, "dev1");
    EXPECT_EQ(policy.revision, 1u);
    const NetworkPolicy *network = policy.network("net1");
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->writer.epoch, 0u);
    EXPECT_FALSE(network->writerActions.has_value());
    const LocalGrant &grant = network->grants->at("local-owner");
    EXPECT_TRUE(grant.enabled);
    EXPECT_EQ(grant.subject, "dev1");
    EXPECT_EQ(*grant.resources, std::vector<std::string>{"ai-workspace"});
    EXPECT_EQ(std::set<std::string>(grant.actions->begin(), grant.actions->end()),
              (std::set<std::string>{"agent.turn.start", "agent.project.select", "agent.model.set",
                                     "account.session.switch", "account.session.browser",
                                     "account.session.cancel", "account.session.confirm", "agent.turn.stop",
                                     "agent.approval.answer"}));
    EXPECT_EQ(grant.actions->size(), 9u);
    EXPECT_GE(grant.notBefore, before - 1);
    EXPECT_LE(grant.notBefore, after - 1);
    EXPECT_EQ(grant.expires - grant.notBefore, 31536000 + 1);

    Credentials credentials;
    readPrivate(temp / "broker" / "credentials.json", credentials);
    const auto owner = Ed25519Key::FromPrivateKey(Decode(credentials.owner, 64));
    const auto device = Ed25519Key::FromPrivateKey(Decode(credentials.device, 64));
    ASSERT_TRUE(owner && device) << "each private key holds its own public half";
    EXPECT_EQ(Encode(owner->publicKey()), network->ownerKey);
    EXPECT_EQ(Encode(device->publicKey()), policy.deviceKey);
    EXPECT_EQ(Decode(credentials.journal, 32).size(), 32u);
}

TEST(Provision, NeverTouchesAnythingThatExists)
{
    TempDir temp;
    Provision(temp / "broker", "dev1", "net1");
    const std::string policy = brevanta::test::readText(temp / "broker" / "policy.json");
    brevanta::test::writeText(temp / "file", "x");
    fs::create_symlink(temp / "nowhere", temp / "link");

    for (const char *name : {"broker", "file", "link"})
        EXPECT_EQ(TextOf([&] { Provision(temp / name, "dev1", "net1"); }), kAlreadyExists) << name;
    EXPECT_EQ(brevanta::test::readText(temp / "broker" / "policy.json"), policy);
    EXPECT_FALSE(fs::exists(temp / "nowhere"));
}

TEST(Provision, ChecksIdsAndTheParentBeforeCreatingAnything)
{
    TempDir temp;
    const struct
    {
        std::string device;
        std::string network;
    } badIds[] = {{"", "net1"}, {"dev1", ""}, {"dev 1", "net1"}, {"dev1", std::string(101, 'n')}};
    for (const auto &ids : badIds) {
        EXPECT_EQ(CodeOf([&] { Provision(temp / "broker", ids.device, ids.network); }), "invalid_local_policy");
        EXPECT_FALSE(fs::exists(temp / "broker"));
    }
    EXPECT_NE(TextOf([&] { Provision(temp / "missing" / "broker", "dev1", "net1"); }), "ok");
    EXPECT_FALSE(fs::exists(temp / "missing"));
}

TEST(Provision, JoiningMakesUpTheIdsItIsNotGiven)
{
    TempDir temp;
    const JoiningScope fresh = ProvisionJoining(temp / "fresh", "");
    EXPECT_EQ(fresh.device.size(), 40u);
    EXPECT_TRUE(fresh.device.starts_with("install-"));
    EXPECT_EQ(fresh.network.size(), 45u);
    EXPECT_TRUE(fresh.network.starts_with("installation-"));
    EXPECT_NE(policyOf(temp / "fresh").network(fresh.network), nullptr);

    const JoiningScope given = ProvisionJoining(temp / "given", "laptop-7");
    EXPECT_EQ(given.device, "laptop-7");
    EXPECT_EQ(policyOf(temp / "given").device, "laptop-7");

    EXPECT_EQ(CodeOf([&] { ProvisionJoining(temp / "bad", "no/slash"); }), "invalid_installation_device");
    EXPECT_FALSE(fs::exists(temp / "bad"));
}

TEST(ProfileAudit, NeedsALedgerThatAServerStartedAndStopped)
{
    TempDir temp;
    const fs::path dir = temp / "broker";
    Provision(dir, "dev1", "net1");
    EXPECT_EQ(CodeOf([&] { AuditProfile(dir); }), "audit_existing_ledger_required");

    const auto server = Server::Open(dir);
    EXPECT_EQ(CodeOf([&] { AuditProfile(dir); }), "journal_in_use");
    server->Close();

    const ProfileAudit audit = AuditProfile(dir);
    EXPECT_EQ(Canonical(audit), "{\"audit_protocol\":1,\"device\":\"dev1\",\"device_key\":\"" + policyOf(dir).deviceKey
                                    + "\",\"policy_revision\":1,\"ledger_sequence\":2,\"unresolved_actions\":0,"
                                      "\"ready\":true}");
}

TEST(ProfileAudit, RefusesFilesThatAreNotPrivateOrDoNotBelongTogether)
{
    TempDir temp;
    const fs::path dir = temp / "broker";
    Provision(dir, "dev1", "net1");
    Server::Open(dir)->Close();

    fs::permissions(dir / "credentials.json", fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);
    EXPECT_EQ(TextOf([&] { AuditProfile(dir); }), "private_file_required");
    fs::permissions(dir / "credentials.json", fs::perms::owner_read | fs::perms::owner_write);

    // Another directory's device key does not sign for this policy.
    Provision(temp / "other", "dev1", "net1");
    fs::copy_file(temp / "other" / "credentials.json", dir / "credentials.json",
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(CodeOf([&] { AuditProfile(dir); }), "audit_device_signer_mismatch");
}

} // namespace
} // namespace keystead
