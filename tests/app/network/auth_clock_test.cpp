/*
 * Checks how sign-in times are judged against the device's clock. A table feeds one challenge at a
 * time to validateAuthChallengeTime and compares the failure text with the expected one, so both
 * the limits and the choice between messages are pinned. A second test pins when access is due for
 * renewal. Challenge times are in seconds and the device's clock in milliseconds, hence the factor
 * of 1000.
 */
#include "app/network/auth_clock.h"

#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

constexpr qint64 now = 1'700'000'000;
// 2^53-1: up to here a double holds whole numbers exactly.
constexpr std::int64_t largest = 9007199254740991;

const QString accepted;
const QString malformed = QStringLiteral("Неверный срок защищённой проверки входа");
const QString behind = QStringLiteral("Часы устройства отстают больше чем на две минуты. Включите автоматические дату и "
                                      "время в настройках устройства.");
const QString stale = QStringLiteral("Проверка входа устарела или часы устройства спешат. Повторите подключение и "
                                     "проверьте автоматические дату и время.");

struct ChallengeTimeCase
{
    const char *name;
    Json issued;
    Json expires;
    qint64 nowMs;
    QString failure;
};

TEST(AuthClock, ChallengeTimeTable)
{
    // Neighbouring rows sit on both sides of a limit: 120 s behind passes and 121 s does not. The
    // row at 2^53-1 expects `behind`, which shows that its numbers passed the format check and
    // failed on the clock alone.
    const ChallengeTimeCase cases[] = {
        {"in time", now - 5, now + 25, now * 1000, accepted},
        {"device 120 s behind", now + 120, now + 150, now * 1000, accepted},
        {"device 121 s behind", now + 121, now + 150, now * 1000, behind},
        {"expired 119 s ago", now - 150, now - 119, now * 1000, accepted},
        {"expired 120 s ago", now - 150, now - 120, now * 1000, stale},
        {"window of 60 s", now, now + 60, now * 1000, accepted},
        {"window of 61 s", now, now + 61, now * 1000, malformed},
        {"empty window", now, now, now * 1000, malformed},
        {"issued at zero", 0, 30, now * 1000, malformed},
        {"expires at 2^53-1", largest - 30, largest, now * 1000, behind},
        {"expires past 2^53-1", largest - 30, largest + 1, now * 1000, malformed},
        {"decimal issued", 1.5 + now, now + 30, now * 1000, malformed},
        {"text expires", now, "1700000030", now * 1000, malformed},
        {"missing issued", Json(), now + 30, now * 1000, malformed},
        {"device clock at zero", 1, 30, 999, malformed},
        {"now within the last fraction", now - 150, now - 120, now * 1000 + 999, stale},
    };
    for (const ChallengeTimeCase &row : cases) {
        Json context{{"issued", row.issued}, {"expires", row.expires}};
        // A default Json is stored as null, so the key is erased to make the field truly absent.
        if (row.issued.is_null())
            context.erase("issued");
        EXPECT_EQ(test::failureMessage([&] { validateAuthChallengeTime(context, row.nowMs); }), row.failure) << row.name;
    }
}

TEST(AuthClock, RenewsWithin210SecondsOfTheEndAndWhenTheEndIsUnknown)
{
    // The half second shows that the clock's fraction counts: an end at now + 210.5 is exactly 210
    // s away and is renewed, while now + 210.6 is 210.1 s away and is not.
    const qint64 nowMs = now * 1000 + 500;
    EXPECT_TRUE(shouldRefreshAuthAccess(now + 210, nowMs));
    EXPECT_TRUE(shouldRefreshAuthAccess(now + 210.5, nowMs));
    EXPECT_FALSE(shouldRefreshAuthAccess(now + 210.6, nowMs));
    EXPECT_FALSE(shouldRefreshAuthAccess(now + 211, nowMs));
    EXPECT_TRUE(shouldRefreshAuthAccess(std::nullopt, nowMs));
}

} // namespace
} // namespace brevanta
