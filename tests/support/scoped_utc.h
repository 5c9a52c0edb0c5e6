#pragma once

#include "tests/support/scoped_environment.h"

#include <optional>

namespace brevanta::test {

// Local times read as UTC for the life of the object, and as before afterwards, so that texts
// holding a local time can be compared whatever zone the machine is in.
class ScopedUtc
{
public:
    ScopedUtc();
    ~ScopedUtc();
    ScopedUtc(const ScopedUtc &) = delete;
    ScopedUtc &operator=(const ScopedUtc &) = delete;

private:
    std::optional<ScopedEnvironment> m_environment;
};

// Local times read in the zone named as TZ names it ("UTC-3" is three hours east of UTC), for the
// life of the object.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    std::optional<ScopedEnvironment> m_environment;
};

} // namespace brevanta::test
