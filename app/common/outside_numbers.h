#pragma once

#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace brevanta {

// Numbers from outside (the relay, the agent, another computer, a file) are floating point until
// read; converting one to an integer out of range is undefined, so every such conversion goes
// through these bounds.

// The largest integer every JSON reader holds exactly, 2^53 - 1.
inline constexpr std::int64_t largestExactInteger = 9'007'199'254'740'991;

// `number` rounded to the nearest integer when that lies within [low, high]; nothing when it is
// beyond them or not finite.
std::optional<std::int64_t> roundedWithin(double number, std::int64_t low, std::int64_t high);

// Unix seconds as whole Unix milliseconds, rounded, when they fall within the years 1 to 9999;
// nothing beyond, where a date would be shown wrapped or with a year no calendar shows.
std::optional<qint64> calendarMilliseconds(double seconds);

} // namespace brevanta
