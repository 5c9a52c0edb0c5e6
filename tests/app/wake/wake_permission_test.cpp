/*
 * Checks two steps that come before a wake signal: reading a target's signed permission, and
 * picking the network interface that can reach the target. The permission tests build a record,
 * edit it, sign it with a test key and compare the failure text at a fixed time. One text stands
 * for a signed envelope that does not verify, the other for a verified record whose times or
 * fields do not fit. The pairing tests pass plain address lists and expect either a complete pair
 * or a null value.
 */
#include "app/wake/wake_permission.h"

#include "tests/app/wake/signed_wake_records.h"
#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>

#include <functional>

namespace brevanta {
namespace {

using test::TestDeviceKey;

// A fixed time in Unix seconds, so that the limits below can be tested to the exact second
// whatever the machine's clock says.
constexpr std::int64_t now = 1'800'000'000;
const QString configuration = QString(64, u'c');
const QString unsignedText = QStringLiteral("Подпись разрешения цели не подтверждена");
const QString foreignText = QStringLiteral("Разрешение цели устарело или не относится к этому устройству");

class VerifyWakePermissionTest : public ::testing::Test
{
protected:
    // The signed permission of "tgt" after `change` edits its result record.
    Json signedPermission(const std::function<void(Json &record)> &change = {}) const
    {
        // Unedited, this record passes: it is issued at now and expires an hour later. A case
        // therefore has to change just the member it is about.
        Json record = test::resourceResult("tgt", "tgt", test::wakePermission("tgt", 3, configuration, true, now + 3600), now);
        if (change)
            change(record);
        // Signing comes after the edit, so an edited record still carries a valid signature. A
        // refusal then comes from the contents and not from the envelope.
        return target.sign(record);
    }

    // Gives an empty string when the record is accepted. The key, network, device and time are the
    // same on each call, so the record alone decides the result.
    QString failure(const Json &signedRecord) const
    {
        return test::failureMessage([&] { verifyWakePermission(signedRecord, target.publicKey(), "net1", "tgt", now); });
    }

    TestDeviceKey target{'t'};
};

TEST_F(VerifyWakePermissionTest, GivesThePermissionOfAVerifiedRecord)
{
    // The result is the inner permission, without the record around it that carries the issue
    // time, state and network.
    const Json permission = verifyWakePermission(signedPermission(), target.publicKey(), "net1", "tgt", now);
    EXPECT_EQ(permission, test::wakePermission("tgt", 3, configuration, true, now + 3600));
}

TEST_F(VerifyWakePermissionTest, TheLimitsOfItsTimesAndFields)
{
    // Cases come in pairs on both sides of a limit. A week is 604800 seconds and applies twice: to
    // the age of the record and to the span from issue to expiry. The record issued a week ago
    // must also move its expiry to now, because the default of now + 3600 would make a span of
    // 608400 seconds and fail for that reason. The same case shows that a permission is still good
    // in the very second it expires.
    const struct
    {
        const char *name;
        std::function<void(Json &)> change;
        bool accepted;
    } cases[] = {
        {"issued 5 s ahead", [](Json &r) { r["issued"] = now + 5; }, true},
        {"issued 6 s ahead", [](Json &r) { r["issued"] = now + 6; }, false},
        {"issued a week ago", [](Json &r) { r["issued"] = now - 604800; r["result"]["expires"] = now; }, true},
        {"issued a week and a second ago", [](Json &r) { r["issued"] = now - 604801; r["result"]["expires"] = now; }, false},
        {"expires a week after issue", [](Json &r) { r["result"]["expires"] = now + 604800; }, true},
        {"expires a second later", [](Json &r) { r["result"]["expires"] = now + 604801; }, false},
        {"expired a second ago", [](Json &r) { r["result"]["expires"] = now - 1; }, false},
        {"generation 0", [](Json &r) { r["result"]["generation"] = 0; }, false},
        {"enabled as a text", [](Json &r) { r["result"]["enabled"] = "true"; }, false},
        {"issued as a text", [](Json &r) { r["issued"] = std::to_string(now); }, false},
        {"another network", [](Json &r) { r["network"] = "net2"; }, false},
        {"a permission of another target", [](Json &r) { r["result"]["target"] = "other"; }, false},
        {"a result sent to another device", [](Json &r) { r["target"] = "req"; }, false},
        {"a failed result", [](Json &r) { r["state"] = "failed"; }, false},
        {"an error text", [](Json &r) { r["error"] = "x"; }, false},
        {"another kind", [](Json &r) { r["result"]["kind"] = "wake-offer"; }, false},
        {"disabled", [](Json &r) { r["result"]["enabled"] = false; }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A disabled permission counts as accepted here: verification reports the enabled flag but
        // does not judge it.
        EXPECT_EQ(failure(signedPermission(c.change)), c.accepted ? QString() : foreignText);
    }
}

TEST_F(VerifyWakePermissionTest, ARecordThatDoesNotVerifyIsUnsigned)
{
    Json padded = signedPermission();
    const std::string body = padded["body"].get<std::string>();
    // Fills the body up to 16001 characters, one past the limit. The count is unsigned, so the
    // original body must be shorter than that. The filling also changes the signed text, which is
    // why the next case signs a long body properly.
    padded["body"] = body + std::string(16001 - body.size(), '=');
    EXPECT_EQ(failure(padded), unsignedText);

    // A body past its limit is refused though its signature holds.
    const Json oversized = signedPermission([](Json &r) { r["note"] = std::string(12000, 'n'); });
    // Guards the case itself: with a shorter body the refusal below would say nothing about the
    // limit.
    ASSERT_GT(oversized.at("body").get<std::string>().size(), 16000u);
    EXPECT_EQ(failure(oversized), unsignedText);

    // The envelope must hold exactly its own members, even when the body and signature are
    // untouched.
    Json extra = signedPermission();
    extra["key"] = "x";
    EXPECT_EQ(failure(extra), unsignedText);
    // Renaming the body to "key" leaves the number of members as it was, so a check that only
    // counted them would let this through.
    Json bodiless = signedPermission();
    bodiless["key"] = bodiless["body"];
    bodiless.erase("body");
    EXPECT_EQ(failure(bodiless), unsignedText);

    // The contents would pass, since an expiry equal to now is accepted above. Only the signing
    // key is wrong.
    const TestDeviceKey other('o');
    EXPECT_EQ(failure(other.sign(test::resourceResult("tgt", "tgt", test::wakePermission("tgt", 3, configuration, true, now), now))),
              unsignedText);
    // A value that is no object must end in the same message and not in a JSON type error.
    EXPECT_EQ(failure(Json::array()), unsignedText);
}

Json entry(const char *name, const char *address, const char *mask)
{
    return Json{{"name", name}, {"address", address}, {"mask", mask}};
}

// The default hardware address starts with 02, whose lowest bit is clear, so it names a single
// device and not a group.
Json targetEntry(const char *address, const char *mac = "02:00:00:00:00:07")
{
    return Json{{"address", address}, {"mac", mac}};
}

TEST(SelectWakeLANPairTest, PairsOnlyPrivateSiblingsWithAValidAddress)
{
    const Json local = Json::array({entry("eth0", "192.168.1.10", "255.255.255.0")});
    EXPECT_EQ(selectWakeLANPair(local, Json::array({targetEntry("192.168.1.20")})),
              (Json{{"interface", "eth0"},
                    {"address", "192.168.1.10"},
                    {"mask", "255.255.255.0"},
                    {"target_address", "192.168.1.20"},
                    {"target_mac", "02:00:00:00:00:07"}}));

    const struct
    {
        const char *name;
        Json local;
        Json target;
    } unpaired[] = {
        {"a public mediator", Json::array({entry("eth0", "8.8.8.10", "255.255.255.0")}), Json::array({targetEntry("8.8.8.20")})},
        {"the mediator's own address", local, Json::array({targetEntry("192.168.1.10")})},
        {"the subnet's network address", local, Json::array({targetEntry("192.168.1.0")})},
        {"the subnet's broadcast address", local, Json::array({targetEntry("192.168.1.255")})},
        {"another subnet", local, Json::array({targetEntry("192.168.2.20")})},
        {"an invalid hardware address", local, Json::array({targetEntry("192.168.1.20", "02:00:00:00:07")})},
        {"a group hardware address", local, Json::array({targetEntry("192.168.1.20", "01:00:00:00:00:07")})},
        {"a two-address mask", Json::array({entry("p2p", "192.168.1.10", "255.255.255.254")}),
         Json::array({targetEntry("192.168.1.11")})},
        {"a target that is no address", local, Json::array({targetEntry("printer")})},
        {"targets that are no list", local, Json{{"eth0", targetEntry("192.168.1.20")}}},
    };
    for (const auto &c : unpaired) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(selectWakeLANPair(c.local, c.target).is_null());
    }
}

TEST(SelectWakeLANPairTest, TakesTheFirstMatchOfListedAddressesInOrder)
{
    // An interface may give one address with a mask, or a list of addresses with prefix lengths.
    // Both forms are mixed here.
    Json local = Json::array({entry("wlan0", "10.0.0.5", "255.255.255.0"),
                              Json{{"name", "eth1"},
                                   {"addresses", Json::array({Json{{"address", "172.16.4.1"}, {"prefix", 31}},
                                                              Json{{"address", "172.16.4.1"}, {"prefix", 16}}})}}});
    const Json targets = Json::array({targetEntry("192.168.1.20"), targetEntry("172.16.9.9", "02:00:00:00:00:09"),
                                      targetEntry("10.0.0.6", "02:00:00:00:00:06")});
    const Json pair = selectWakeLANPair(local, targets);
    EXPECT_EQ(pair["interface"], "wlan0");
    EXPECT_EQ(pair["target_address"], "10.0.0.6");

    local.erase(0);
    const Json listed = selectWakeLANPair(local, targets);
    EXPECT_EQ(listed["interface"], "eth1");
    EXPECT_EQ(listed["mask"], "255.255.0.0");
    EXPECT_EQ(listed["target_mac"], "02:00:00:00:00:09");
}

} // namespace
} // namespace brevanta
