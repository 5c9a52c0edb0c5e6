/*
 * Checks the two conversions from a double to a 64-bit integer: a table drives the rounding and
 * range check, and direct calls probe both ends of the calendar range. Input that doesn't fit,
 * infinity and NaN included, must give an empty optional rather than a clamped value.
 */
#include "app/common/outside_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace brevanta {
namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();

TEST(OutsideNumbers, RoundedWithinGivesOnlyIntegersInRange)
{
    // Halves round away from zero, and the range applies to the rounded value: 0.49 fits 0..0
    // because it becomes 0, while 10.5 becomes 11 and misses 0..10.
    const struct
    {
        double number;
        std::int64_t low;
        std::int64_t high;
        std::optional<std::int64_t> whole;
    } cases[] = {
        {2.5, 0, 10, 3},
        {-2.5, -10, 10, -3},
        {0.49, 0, 0, 0},
        {10.5, 0, 10, std::nullopt},
        {-0.5, 0, 10, std::nullopt},
        // 2^63 rounds to no 64-bit integer, whatever the range; -2^63 is the smallest one.
        {9'223'372'036'854'775'808.0, smallest, largest, std::nullopt},
        {-9'223'372'036'854'775'808.0, smallest, largest, smallest},
        {1e308, smallest, largest, std::nullopt},
        {-1e308, smallest, largest, std::nullopt},
        {std::numeric_limits<double>::infinity(), smallest, largest, std::nullopt},
        {std::nan(""), smallest, largest, std::nullopt},
        {9'007'199'254'740'992.0, -largestExactInteger, largestExactInteger, std::nullopt},
        {9'007'199'254'740'991.0, -largestExactInteger, largestExactInteger, largestExactInteger},
    };
    for (const auto &c : cases) {
        // Names the failing row's input, since all rows share one expectation.
        SCOPED_TRACE(std::to_string(c.number));
        EXPECT_EQ(roundedWithin(c.number, c.low, c.high), c.whole);
    }
}

TEST(OutsideNumbers, CalendarMillisecondsHoldTheYearsOneTo9999)
{
    // Seconds go in and whole milliseconds come out: the extra 0.0006 s is 0.6 ms, which rounds up
    // to 1.
    EXPECT_EQ(calendarMilliseconds(1'700'000'000.0006), 1'700'000'000'001);
    EXPECT_EQ(calendarMilliseconds(253'402'300'799.999), 253'402'300'799'999) << "the last millisecond of 9999";
    EXPECT_EQ(calendarMilliseconds(253'402'300'800.0), std::nullopt);
    EXPECT_EQ(calendarMilliseconds(-62'135'596'800.0), -62'135'596'800'000) << "the first of the year 1";
    EXPECT_EQ(calendarMilliseconds(-62'135'596'800.001), std::nullopt);
    EXPECT_EQ(calendarMilliseconds(1e14), std::nullopt);
    // The cast rounds 2^63 - 1 up to 2^63.
    EXPECT_EQ(calendarMilliseconds(double(largest)), std::nullopt);
    EXPECT_EQ(calendarMilliseconds(-1e308), std::nullopt);
}

} // namespace
} // namespace brevanta
