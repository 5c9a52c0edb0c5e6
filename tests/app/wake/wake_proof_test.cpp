/*
 * Checks the stored proof that a wake test succeeded: how it is created, written, read back and
 * judged. A fresh proof takes a route's binding and a check time and sets its own expiry. Reading
 * is strict and gives an empty optional for a malformed member, while the validity check later
 * compares the binding and the time. Times keep the precision they were written with, which
 * matters both for the text and for comparisons.
 */
#include "app/wake/wake_proof.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <chrono>
#include <functional>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

// The method is Wol so that the validity test can switch it to Amt and get a different binding.
WakeRoute wolRoute()
{
    return WakeRoute{"p1", "net1", "dev2", "tk", "dev3", "mk", "cfg", "rev", WakeMethod::Wol};
}

// The trailing Z makes Qt read the text as UTC, so the result does not depend on the time zone of
// the machine.
qint64 unixMs(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// Members are listed in the order in which a proof writes them, because the round trip below
// compares the written text and not just the values.
Json proofJson(const char *checked, const char *expires, const char *mode = "sleep")
{
    return Json{{"binding", "b"}, {"test_id", "wake-t"}, {"mode", mode}, {"checked", checked}, {"expires", expires}};
}

TEST(WakeProof, AFreshProofWritesItsFiveKeysAndExpiresSevenDaysLater)
{
    // The lifetime is added to the check time, from the 14th to the 21st, and the time of day
    // stays the same. The fraction keeps its final zero: .120 and not .12.
    const WakeProof proof = WakeProof::fresh("b", "wake-t", WakeMode::Hibernate,
                                             WakeTime::fromUnixMs(unixMs("2026-12-14T23:07:24.120Z")));
    EXPECT_EQ(plainJson(proof.toJson()), R"({"binding":"b","test_id":"wake-t","mode":"hibernate",)"
                                         R"("checked":"2026-12-14T23:07:24.120Z","expires":"2026-12-21T23:07:24.120Z"})");
}

TEST(WakeProof, TimesKeepTheirDigitsThroughAReadAndAWrite)
{
    // Six digits stay six even when the last three are zeros, and the two times of a proof need
    // not have the same number of digits. The third row expires before it was checked and is still
    // read: reading judges the form of each time, not their order.
    const char *times[][2] = {
        {"2026-12-14T23:07:24.123000Z", "2026-12-21T23:07:24.123000Z"},
        {"2026-12-14T23:07:24.123456Z", "2026-12-21T23:07:24.000001Z"},
        {"2026-12-14T23:07:24.120Z", "1970-01-01T00:00:00.000Z"},
        {"2028-02-29T00:00:00.000Z", "9999-12-31T23:59:59.999999Z"},
    };
    for (const auto &[checked, expires] : times) {
        const Json json = proofJson(checked, expires, "shutdown");
        const std::optional<WakeProof> proof = WakeProof::fromJson(json);
        ASSERT_TRUE(proof) << checked;
        EXPECT_EQ(plainJson(proof->toJson()), plainJson(json));
    }
    // A time read without a fraction is written with three digits, the writer's own form.
    const std::optional<WakeProof> bare = WakeProof::fromJson(proofJson("2026-12-14T23:07:24Z", "2026-12-21T23:07:24.5Z"));
    // Short fractions are filled up on the right, so .5 means 500 milliseconds and comes back as
    // .500.
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->checked.text(), "2026-12-14T23:07:24.000Z");
    EXPECT_EQ(bare->expires.text(), "2026-12-21T23:07:24.500Z");
}

TEST(WakeProof, ReadingFailsOnAnyMemberOfTheWrongKind)
{
    const char *good = "2026-12-14T23:07:24.120Z";
    struct Case
    {
        const char *name;
        Json json;
    };
    // In each row one member is wrong and the rest are good, so no other member can cause the
    // refusal. February 29 fails for 2026 but is read above for 2028, a leap year. The sign in the
    // minutes and the space in the seconds are there because common number parsers such as strtol
    // accept both, so each position has to be checked for a digit. Both the leap second and hour
    // 24 are refused, although ISO 8601 has forms for them.
    const Case cases[] = {
        {"mode standby", proofJson(good, good, "standby")},
        {"mode in capitals", proofJson(good, good, "Sleep")},
        {"checked not a time", proofJson("yesterday", good)},
        {"a date that does not exist", proofJson("2026-02-29T00:00:00.000Z", good)},
        {"hour 24", proofJson("2026-12-14T24:00:00.000Z", good)},
        {"no trailing Z", proofJson(good, "2026-12-14T23:07:24.120")},
        {"an offset instead of Z", proofJson(good, "2026-12-14T23:07:24.120+00:00")},
        {"seven fraction digits", proofJson(good, "2026-12-14T23:07:24.1234567Z")},
        {"a lower-case t", proofJson("2026-12-14t23:07:24.120Z", good)},
        {"a two-digit year", proofJson("26-12-14T23:07:24.120Z", good)},
        {"a date alone", proofJson("2026-12-14Z", good)},
        {"a time cut short", proofJson("2026-12-14T23:07:2Z", good)},
        {"a letter in the year", proofJson("2O26-12-14T23:07:24.120Z", good)},
        {"a letter in the month", proofJson("2026-1a-14T23:07:24.120Z", good)},
        {"a letter in the day", proofJson("2026-12-1aT23:07:24.120Z", good)},
        {"a letter in the hour", proofJson("2026-12-14T2a:07:24.120Z", good)},
        {"a sign in the minutes", proofJson("2026-12-14T23:-7:24.120Z", good)},
        {"a space in the seconds", proofJson("2026-12-14T23:07: 4.120Z", good)},
        {"a letter in the fraction", proofJson("2026-12-14T23:07:24.12aZ", good)},
        {"minute 60", proofJson("2026-12-14T23:60:24.120Z", good)},
        {"a leap second", proofJson("2026-12-31T23:59:60.000Z", good)},
        {"a point and no fraction", proofJson("2026-12-14T23:07:24.Z", good)},
        {"a comma before the fraction", proofJson("2026-12-14T23:07:24,120Z", good)},
        {"test_id missing", Json{{"binding", "b"}, {"mode", "sleep"}, {"checked", good}, {"expires", good}}},
        {"binding a number", Json{{"binding", 1}, {"test_id", "t"}, {"mode", "sleep"}, {"checked", good}, {"expires", good}}},
        {"expires missing", Json{{"binding", "b"}, {"test_id", "t"}, {"mode", "sleep"}, {"checked", good}}},
        {"checked a number", Json{{"binding", "b"}, {"test_id", "t"}, {"mode", "sleep"}, {"checked", 1}, {"expires", good}}},
    };
    // A bad proof must come back as an empty optional. An exception would end the test at that
    // row.
    for (const Case &c : cases)
        EXPECT_FALSE(WakeProof::fromJson(c.json)) << c.name;
}

TEST(WakeProof, IsValidFromCheckedUpToButExcludingExpiresForItsOwnRouteOnly)
{
    const WakeRoute route = wolRoute();
    const WakeTime checked = WakeTime::fromUnixMs(unixMs("2026-12-14T12:00:00.000Z"));
    const WakeProof proof = WakeProof::fresh(route.binding(), "wake-t", WakeMode::Sleep, checked);
    // The start is included and the end is not: 604799 seconds after the check is still valid,
    // while 604800, exactly seven days, is too late.
    EXPECT_TRUE(proof.validFor(route, checked));
    EXPECT_TRUE(proof.validFor(route, checked.plus(604799s)));
    EXPECT_FALSE(proof.validFor(route, checked.plus(604800s)));
    EXPECT_FALSE(proof.validFor(route, WakeTime::fromUnixMs(unixMs("2026-12-14T11:59:59.999Z"))))
        << "a clock set back";

    // A proof holds for one exact route. Each copy differs from the original in a single field,
    // and the time stays inside the valid range, so only the binding can refuse it.
    WakeRoute otherRevision = route;
    otherRevision.revision = "rev2";
    WakeRoute otherMethod = route;
    otherMethod.method = WakeMethod::Amt;
    EXPECT_FALSE(proof.validFor(otherRevision, checked));
    EXPECT_FALSE(proof.validFor(otherMethod, checked));

    // Six digits compare to the microsecond.
    const std::optional<WakeProof> fine
        = WakeProof::fromJson(Json{{"binding", route.binding()}, {"test_id", "t"}, {"mode", "sleep"},
                                   {"checked", "2026-12-14T12:00:00.000001Z"}, {"expires", "2026-12-15T12:00:00.000Z"}});
    ASSERT_TRUE(fine);
    // The proof starts one microsecond after the time asked about. Cut to milliseconds the two
    // would be equal and the proof would count as valid. Its expiry lies a day ahead, so that end
    // cannot be the reason.
    EXPECT_FALSE(fine->validFor(route, checked));
}

} // namespace
} // namespace brevanta
