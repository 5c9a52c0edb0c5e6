#include "tests/support/scoped_utc.h"

#include <ctime>

namespace brevanta::test {

ScopedUtc::ScopedUtc()
{
    m_environment.emplace();
    m_environment->set("TZ", "UTC");
    tzset();
}

ScopedUtc::~ScopedUtc()
{
    // The old zone is back in the environment before the C library reads it again.
    m_environment.reset();
    tzset();
}

ScopedTimeZone::ScopedTimeZone(const char *zone)
{
    m_environment.emplace();
    m_environment->set("TZ", zone);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    m_environment.reset();
    tzset();
}

} // namespace brevanta::test
