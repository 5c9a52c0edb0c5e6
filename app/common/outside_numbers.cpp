#include "app/common/outside_numbers.h"

#include <cmath>

namespace brevanta {

namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z.
constexpr std::int64_t firstCalendarMs = -62'135'596'800'000;
constexpr std::int64_t lastCalendarMs = 253'402'300'799'999;

// 2^63: the first double beyond every 64-bit integer, which a double can hold exactly.
constexpr double beyondInt64 = 9'223'372'036'854'775'808.0;

} // namespace

std::optional<std::int64_t> roundedWithin(double number, std::int64_t low, std::int64_t high)
{
    const double rounded = std::round(number);
    // Also false for a NaN; infinities fall outside.
    if (!(rounded >= -beyondInt64 && rounded < beyondInt64))
        return std::nullopt;
    const auto whole = static_cast<std::int64_t>(rounded);
    if (whole < low || whole > high)
        return std::nullopt;
    return whole;
}

std::optional<qint64> calendarMilliseconds(double seconds)
{
    return roundedWithin(seconds * 1000.0, firstCalendarMs, lastCalendarMs);
}

} // namespace brevanta
