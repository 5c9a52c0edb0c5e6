/*
 * Exercises a sealed, per-device slot store on real files in a temporary directory. Each test
 * provisions a directory, takes the journal key from its credentials and opens a vault with that
 * key and a device id. The tests call the vault's read, write, load and save, and some alter the
 * file on disk between calls. Failures are compared by the text that TextOf returns, which is "ok"
 * when the call goes through.
 */
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "security/broker/credentials.h"
#include "security/broker/device_vault.h"
#include "security/broker/private_files.h"
#include "security/broker/provision.h"
#include "security/encoding.h"
#include "tests/support/code_of.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace keystead {
namespace {

namespace fs = std::filesystem;
using test::TextOf;
using brevanta::test::TempDir;

// Hashing the number gives 64 lowercase hex digits, so every index, -1 included, makes a
// well-formed name of its own.
std::string slot(int index)
{
    std::string digits = Hex(Sha256(AsBytes(std::to_string(index))));
    return "orvendal-device-v1-" + digits + ".state";
}


// The vault of a provisioned directory, opened as the server opens it.
struct VaultFixture
{
    // Must stay ahead of `dir`, whose initializer uses it.
    TempDir temp;
    fs::path dir = temp / "broker";
    Credentials credentials;

    explicit VaultFixture(const std::string &device = "dev1")
    {
        Provision(dir, device, "net1");
        readPrivate(dir / "credentials.json", credentials);
    }

    // A device id other than the provisioned one opens the same file with the same journal key, so
    // only the id differs.
    DeviceVault vault(const std::string &device = "dev1") const
    {
        return DeviceVault(dir, device, credentials.journal);
    }
};

TEST(DeviceVault, KnowsItsSlotNames)
{
    // Each refused name except the empty one departs from this accepted form in one respect, so a
    // failure points at a single rule.
    const std::string digits(64, 'f');
    EXPECT_TRUE(IsSlotName("orvendal-device-v1-" + digits + ".state"));
    const std::string refused[] = {
        "orvendal-device-v1-" + std::string(64, 'F') + ".state",
        "orvendal-device-v1-" + std::string(63, 'f') + ".state",
        "orvendal-device-v1-" + std::string(65, 'f') + ".state",
        "orvendal-device-v1-" + digits,
        "orvendal-device-v2-" + digits + ".state",
        "x" + std::string("orvendal-device-v1-") + digits + ".state",
        "orvendal-device-v1-" + digits + ".state\n",
        "orvendal-device-v1-" + digits + ".stats", // the right length, another ending
        "",
    };
    for (const std::string &name : refused)
        EXPECT_FALSE(IsSlotName(name)) << name;
}

TEST(DeviceVault, KeepsSlotsSealedForThisDeviceOnly)
{
    VaultFixture f;
    const DeviceVault vault = f.vault();
    // A missing slot reads as nullopt, and reading alone must not create the file. The empty value
    // stored below reads back as "" and so stays distinct from a missing slot.
    EXPECT_EQ(vault.read(slot(1)), std::nullopt);
    EXPECT_FALSE(fs::exists(vault.path()));

    vault.write(slot(1), "first secret");
    vault.write(slot(2), "");
    EXPECT_EQ(vault.read(slot(1)), "first secret");
    EXPECT_EQ(vault.read(slot(2)), "");
    EXPECT_EQ(brevanta::test::modeOf(vault.path()), 0600u);
    EXPECT_EQ(brevanta::test::readText(vault.path()).find("first secret"), std::string::npos);

    // Another device id or another journal key cannot open it.
    EXPECT_EQ(TextOf([&] { f.vault("dev2").read(slot(1)); }), "message authentication failed");
    // Same device id but credentials of its own, so the journal key is what differs. The copy
    // needs a free destination, which holds because this fixture has not written a vault yet.
    VaultFixture other;
    fs::copy_file(vault.path(), other.vault().path());
    EXPECT_EQ(TextOf([&] { other.vault().read(slot(1)); }), "message authentication failed");
}

TEST(DeviceVault, RefusesAVaultFileItCannotTrust)
{
    VaultFixture f;
    const DeviceVault vault = f.vault();
    vault.write(slot(1), "value");

    // The mode goes from 0600 to 0640. Write must refuse too, rather than quietly replace the
    // exposed file.
    fs::permissions(vault.path(), fs::perms::group_read, fs::perm_options::add);
    EXPECT_EQ(TextOf([&] { vault.read(slot(1)); }), "private_state_required");
    EXPECT_EQ(TextOf([&] { vault.write(slot(1), "v"); }), "private_state_required");

    fs::remove(vault.path());
    fs::create_symlink(f.dir / "policy.json", vault.path());
    EXPECT_EQ(TextOf([&] { vault.read(slot(1)); }), "private_state_required");

    // Removes the link itself, not policy.json; writing without this step would go through the
    // link into the policy.
    fs::remove(vault.path());
    brevanta::test::writeText(vault.path(), std::string(27, 'x'));
    // Back to owner-only access, so that the read gets past the mode check and fails on the
    // contents.
    fs::permissions(vault.path(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(TextOf([&] { vault.read(slot(1)); }), "state_corrupt");
}

TEST(DeviceVault, RefusesKeysAndValuesOutsideTheirForm)
{
    VaultFixture f;
    const DeviceVault vault = f.vault();
    EXPECT_EQ(TextOf([&] { vault.write("orvendal-device-v1-" + std::string(64, 'A') + ".state", "v"); }),
              "invalid_state_key");
    EXPECT_EQ(TextOf([&] { vault.read("device"); }), "invalid_state_key");
    // The limit is inclusive: exactly kMaxVaultValue bytes are accepted, and one more is refused
    // with the code for a bad key.
    EXPECT_EQ(TextOf([&] { vault.write(slot(1), std::string(kMaxVaultValue + 1, 'v')); }), "invalid_state_key");
    EXPECT_EQ(TextOf([&] { vault.write(slot(1), std::string(kMaxVaultValue, 'v')); }), "ok");
}

TEST(DeviceVault, HoldsAtMostItsSlotLimitButAlwaysReplacesASlot)
{
    VaultFixture f;
    const DeviceVault vault = f.vault();
    std::map<std::string, std::string> full;
    for (std::size_t i = 0; i < kMaxVaultSlots; ++i)
        full[slot(static_cast<int>(i))] = "v";
    vault.save(full);

    // Index -1 lies outside the filled range and would add a slot, while index 7 is already there,
    // so replacing it leaves the count unchanged.
    EXPECT_EQ(TextOf([&] { vault.write(slot(-1), "one too many"); }), "state_scope_limit");
    EXPECT_EQ(TextOf([&] { vault.write(slot(7), "replaced"); }), "ok");
    EXPECT_EQ(vault.read(slot(7)), "replaced");
    EXPECT_EQ(vault.load().size(), kMaxVaultSlots);
}

TEST(DeviceVault, HoldsAtMostItsSizeLimit)
{
    VaultFixture f;
    const DeviceVault vault = f.vault();
    const std::string largest(kMaxVaultValue, 'v');
    std::map<std::string, std::string> nearlyFull;
    // One value fewer than the quotient leaves room for the slot names. If the map limit were
    // eight values, seven would be saved here, and the eighth below would use up the limit with
    // values alone, leaving nothing for the names.
    for (std::size_t i = 0; i < kMaxVaultMap / kMaxVaultValue - 1; ++i)
        nearlyFull[slot(static_cast<int>(i))] = largest;
    vault.save(nearlyFull);

    EXPECT_EQ(TextOf([&] { vault.write(slot(-1), largest); }), "state_size_limit");
    EXPECT_EQ(vault.load().size(), nearlyFull.size()) << "the old vault stays";
    EXPECT_FALSE(fs::exists(f.dir / "device-vault.enc.new"));
}

} // namespace
} // namespace keystead
