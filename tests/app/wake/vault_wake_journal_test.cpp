/*
 * Checks how wake records are kept in a computer profile's vault: under which key, as what text,
 * within which limits, and who wins when two writers meet. Each test starts its own broker through
 * Journals, builds journals from a vault and a scope, and runs their coroutines to the end with
 * runTask. Some tests go round the journal with keyOf, raw and putRaw, to see the stored text or
 * to plant one that the journal would refuse to write. Journals are cheap to rebuild, as the
 * records live in the vault and not in the object.
 */
#include "app/wake/vault_wake_journal.h"

#include "app/common/crypto.h"
#include "app/trust/linux_security_ingress.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <string>

namespace brevanta {
namespace {

using test::failureMessage;
using test::qpath;
using test::runTask;

// Part of both the profile alias and the scope, so it enters every vault key checked here.
const QString base = QStringLiteral("https://relay.example/kelvaro/");
// 21 characters, within the 16 to 100 that a slot name may have.
const QString slot = QStringLiteral("target-slot-of-a-host");

// The real keystead serving one data directory, whose computer profiles get vaults.
struct Journals : test::ProvisionedBroker
{
    // Constructed before the body of Journals() calls serve(), so it gets the path of the broker
    // before anything is served there.
    LinuxSecurityIngress broker{qpath(security())};

    Journals() { serve(); }

    DeviceVault vault(const std::string &profileName) const { return DeviceVault(profile(profileName), base, true); }
    VaultWakeJournal journal(const std::string &profileName = "studio",
                             const QString &scope = wakeScope(base, QStringLiteral("net1"), QStringLiteral("dev1"))) const
    {
        return VaultWakeJournal(vault(profileName), scope);
    }

    // The vault key a slot of the studio profile must land under.
    QString keyOf(const QString &scope, const QString &name) const
    {
        // Works out the key by hand: the SHA-256 of a JSON list without spaces, set between the
        // prefix and ".state". The values go in unescaped, so a scope or name with a quote or
        // backslash would give another key than real JSON. The alias is always that of studio.
        const QString alias = runTask(vault("studio").alias());
        const QString list = QStringLiteral(R"(["%1","wake-journal-v2","%2","%3"])").arg(alias, scope, name);
        return QStringLiteral("orvendal-device-v1-") + sha256Hex(list.toUtf8()) + QStringLiteral(".state");
    }
    Json raw(const QString &key) const
    {
        // The stored text as the broker returns it, not parsed into a record.
        return runTask(broker.sessionCall(Json{{"op", "vault.read"}, {"key", key}})).at("value");
    }
    void putRaw(const QString &key, const std::string &text) const
    {
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs
        // on.
        ASSERT_EQ(runTask(broker.sessionCall(Json{{"op", "vault.write"}, {"key", key}, {"value", text}})).at("allowed"),
                  true);
    }
};

// {"pad":"é…"} of exactly `bytes` UTF-8 bytes, one character fewer.
Json recordOfBytes(std::size_t bytes)
{
    // The frame {"pad":""} takes 10 bytes and é takes 2, so 16384 needs 16372 times x and has
    // 16383 characters. `bytes` must be at least 12, or the unsigned subtraction wraps.
    return Json{{"pad", "\xc3\xa9" + std::string(bytes - std::string(R"({"pad":""})").size() - 2, 'x')}};
}

TEST(VaultWakeJournal, StoresTheRecordTextUnderTheDigestOfAliasScopeAndSlot)
{
    Journals f;
    const std::string id(32, 'k');
    f.profile("studio");
    // Fixes the installation id so that the alias can be computed here. It has to follow
    // profile(), which provides the directory, and come before the alias is first read.
    test::writeText(f.data() / "studio" / "installation-profile.json", R"({"id":")" + id + R"(","phase":"ready"})");
    const QString alias = runTask(f.vault("studio").alias());
    ASSERT_EQ(alias, QStringLiteral("orvendal-device-v1-") + sha256Hex((base + u'|' + QString::fromStdString(id)).toUtf8()));

    // A missing network is spelled "null" in the scope, so it still takes its place between the
    // two bars.
    const QString scope = wakeScope(base, std::nullopt, QStringLiteral("dev1"));
    EXPECT_EQ(scope, base + QStringLiteral("|null|dev1"));
    // The unsorted members, the non-ASCII name and the 1.0 would show any reordering or number
    // change on the way to the vault.
    const Json record{{"phase", "verified"}, {"é", 1.0}, {"a", 1}};
    runTask(f.journal("studio", scope).write(slot, record));

    EXPECT_EQ(f.raw(f.keyOf(scope, slot)), plainJson(record));
    // Compared as text, because Json's own comparison takes 1.0 and 1 as equal.
    EXPECT_EQ(plainJson(runTask(f.journal("studio", scope).read(slot))), plainJson(record));
    EXPECT_TRUE(runTask(f.journal("studio", scope).read(QStringLiteral("another-slot-name"))).is_null());
}

TEST(VaultWakeJournal, HoldsRecordsOfUpTo16384BytesWrittenOrRead)
{
    Journals f;
    const VaultWakeJournal journal = f.journal();
    const Json largest = recordOfBytes(16384);
    ASSERT_EQ(plainJson(largest).size(), 16384u);

    runTask(journal.write(slot, largest));
    EXPECT_EQ(runTask(journal.read(slot)), largest);
    // 16385 bytes are only 16384 characters here, so a limit counted in characters would let this
    // record through.
    EXPECT_EQ(failureMessage([&] { runTask(journal.write(slot, recordOfBytes(16385))); }), "wake_journal_size");
    EXPECT_EQ(runTask(journal.read(slot)), largest) << "the slot keeps its earlier value";

    // A stored value over the limit fails its read as well.
    const QString scope = wakeScope(base, QStringLiteral("net1"), QStringLiteral("dev1"));
    // Goes round the journal, whose own write would have refused this size.
    f.putRaw(f.keyOf(scope, slot), plainJson(recordOfBytes(16385)));
    EXPECT_EQ(failureMessage([&] { runTask(journal.read(slot)); }), "wake_journal_size");
}

TEST(VaultWakeJournal, RefusesASlotNameOutsideItsFormBeforeAskingTheBroker)
{
    Journals f;
    const VaultWakeJournal journal = f.journal();
    EXPECT_TRUE(runTask(journal.read(QString(16, u'a'))).is_null());
    EXPECT_TRUE(runTask(journal.read(QString(100, u'Z'))).is_null());

    // With the broker stopped, wake_journal_id can only come from a check made before any request.
    // The last four names have an allowed length, so it is a character that gets them refused.
    f.stop();
    const QString refused[] = {QString(15, u'a'), QString(101, u'a'), QStringLiteral("slot.with.dots-in-it"),
                               QStringLiteral("slot:with-a-colon-in-it"), QStringLiteral("slot with spaces in it"),
                               QStringLiteral("ślot-with-a-non-ascii")};
    for (const QString &name : refused) {
        EXPECT_EQ(failureMessage([&] { runTask(journal.read(name)); }), "wake_journal_id") << name.toStdString();
        EXPECT_EQ(failureMessage([&] { runTask(journal.write(name, Json::object())); }), "wake_journal_id");
        EXPECT_EQ(failureMessage([&] { runTask(journal.claim(name, Json::object())); }), "wake_journal_id");
    }
    // A good name does reach for the stopped broker.
    EXPECT_NE(failureMessage([&] { runTask(journal.read(slot)); }), "wake_journal_id");
}

// A null result means that the claim was written; otherwise the caller gets the record already in
// the slot, which stays as it was.
TEST(VaultWakeJournal, ClaimWritesOnlyIntoAnEmptySlot)
{
    Journals f;
    const VaultWakeJournal journal = f.journal();
    const Json first{{"phase", "wake_attempted"}};
    EXPECT_TRUE(runTask(journal.claim(slot, first)).is_null());
    EXPECT_EQ(runTask(journal.read(slot)), first);

    EXPECT_EQ(runTask(journal.claim(slot, Json{{"phase", "other"}})), first);
    EXPECT_EQ(runTask(journal.read(slot)), first);
}

TEST(VaultWakeJournal, TwoClaimsAtOnceLetExactlyOneWin)
{
    Journals f;
    // Both claims are started before either is awaited, and from two separate journal objects, so
    // the guard cannot rest on state inside one of them. The one started first wins and the other
    // receives its record.
    QCoro::Task<Json> one = f.journal().claim(slot, Json{{"by", 1}});
    QCoro::Task<Json> two = f.journal().claim(slot, Json{{"by", 2}});
    const Json first = runTask(std::move(one));
    const Json second = runTask(std::move(two));
    EXPECT_TRUE(first.is_null());
    EXPECT_EQ(second, (Json{{"by", 1}}));
    EXPECT_EQ(runTask(f.journal().read(slot)), (Json{{"by", 1}}));
}

TEST(VaultWakeJournal, UpdateAndReplaceIfWorkOnTheOwnerPermission)
{
    Journals f;
    const VaultWakeJournal journal = f.journal();
    // update() hands over the current record, or null for an empty slot, and stores what comes
    // back: the first run gives generation 0 + 1 = 1, the second 2.
    const auto nextGeneration = [](const Json &current) {
        const std::int64_t previous = current.is_null() ? 0 : current.at("generation").get<std::int64_t>();
        return Json{{"generation", previous + 1}, {"enabled", true}, {"pending", true}};
    };
    EXPECT_EQ(runTask(journal.update(nextGeneration)).at("generation"), 1);
    const Json stored = runTask(journal.update(nextGeneration));
    EXPECT_EQ(stored.at("generation"), 2);
    EXPECT_EQ(runTask(journal.read(QStringLiteral("owner-permission-v2"))), stored);

    const Json saved{{"generation", 2}, {"enabled", true}, {"pending", false}};
    struct Case
    {
        const char *name;
        Json expected;
    };
    // The expected record must match the stored one down to its text. Member order matters, and
    // 2.0 does not stand for 2 although Json compares them as equal. Null stands for an empty
    // slot, so it fails on a filled one.
    const Case refused[] = {
        {"nothing expected", Json()},
        {"the same members in another order", Json{{"enabled", true}, {"generation", 2}, {"pending", true}}},
        {"a decimal for an integer", Json{{"generation", 2.0}, {"enabled", true}, {"pending", true}}},
        {"another value", Json{{"generation", 1}, {"enabled", true}, {"pending", true}}},
    };
    for (const Case &c : refused) {
        EXPECT_FALSE(runTask(journal.replaceIf(c.expected, saved))) << c.name;
        EXPECT_EQ(runTask(journal.read(QStringLiteral("owner-permission-v2"))), stored) << c.name;
    }
    EXPECT_TRUE(runTask(journal.replaceIf(stored, saved)));
    EXPECT_EQ(plainJson(runTask(journal.read(QStringLiteral("owner-permission-v2")))), plainJson(saved));
}

// The form without a slot name works on owner-permission-v2, the other on the slot it is given;
// both take null as "must be empty".
TEST(VaultWakeJournal, ReplaceIfWithNothingExpectedSucceedsOnlyOnAnEmptySlot)
{
    Journals f;
    const VaultWakeJournal journal = f.journal();
    const Json first{{"generation", 1}};
    EXPECT_TRUE(runTask(journal.replaceIf(Json(), first)));
    EXPECT_FALSE(runTask(journal.replaceIf(Json(), Json{{"generation", 9}})));
    EXPECT_EQ(runTask(journal.read(QStringLiteral("owner-permission-v2"))), first);

    // Any other slot the same way, the owner's record untouched.
    const QString slot = QStringLiteral("wake-test-0000000001");
    const Json other{{"phase", "verified"}};
    EXPECT_TRUE(runTask(journal.replaceIf(slot, Json(), other)));
    EXPECT_FALSE(runTask(journal.replaceIf(slot, Json(), Json{{"phase", "lost"}})));
    // With the record actually stored as the expected one, the same slot that refused null now
    // takes the new value.
    EXPECT_TRUE(runTask(journal.replaceIf(slot, other, Json{{"phase", "renewed"}})));
    EXPECT_EQ(runTask(journal.read(slot)), (Json{{"phase", "renewed"}}));
    EXPECT_EQ(runTask(journal.read(QStringLiteral("owner-permission-v2"))), first);
}

// The key is a digest over alias, scope and slot, so a change in either of the first two gives a
// separate record for the same slot name.
TEST(VaultWakeJournal, OneSlotInTwoScopesOrTwoProfilesLandsUnderTwoKeys)
{
    Journals f;
    const QString scope = wakeScope(base, QStringLiteral("net1"), QStringLiteral("dev1"));
    const QString localPower = scope + QStringLiteral("|local-power-v2");
    runTask(f.journal("studio", scope).write(slot, Json{{"in", "scope"}}));
    runTask(f.journal("studio", localPower).write(slot, Json{{"in", "local power"}}));
    runTask(f.journal("second", scope).write(slot, Json{{"in", "second profile"}}));

    EXPECT_EQ(runTask(f.journal("studio", scope).read(slot)), (Json{{"in", "scope"}}));
    EXPECT_EQ(runTask(f.journal("studio", localPower).read(slot)), (Json{{"in", "local power"}}));
    EXPECT_EQ(runTask(f.journal("second", scope).read(slot)), (Json{{"in", "second profile"}}));
    // The second profile shares the base and scope with the first, so the alias alone keeps their
    // records apart.
    EXPECT_NE(runTask(f.vault("studio").alias()), runTask(f.vault("second").alias()));
}

TEST(VaultWakeJournal, RefusesAStoredTextThatIsNoObjectAndNeverWritesOne)
{
    Journals f;
    const VaultWakeJournal journal = f.journal();
    const QString key = f.keyOf(wakeScope(base, QStringLiteral("net1"), QStringLiteral("dev1")), slot);
    // All four are valid JSON but no object. A stored "null" in particular must fail, and not pass
    // for an empty slot, which also reads as null.
    for (const std::string text : {"[1]", "\"text\"", "null", "7"}) {
        f.putRaw(key, text);
        EXPECT_EQ(failureMessage([&] { runTask(journal.read(slot)); }), "wake_journal_corrupt") << text;
    }
    f.putRaw(key, "{not json");
    // Text that does not parse fails with the JSON reader's own message, so wake_journal_corrupt
    // is left for values of the wrong kind.
    const QString readerError = failureMessage([&] { runTask(journal.read(slot)); });
    EXPECT_FALSE(readerError.isEmpty());
    EXPECT_NE(readerError, "wake_journal_corrupt");

    const QString empty = QStringLiteral("never-written-slot");
    EXPECT_EQ(failureMessage([&] { runTask(journal.write(empty, Json::array({1}))); }), "wake_journal_corrupt");
    // Still null, so the refused array never reached the vault.
    EXPECT_TRUE(runTask(journal.read(empty)).is_null());
}

} // namespace
} // namespace brevanta
