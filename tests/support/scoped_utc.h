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

} // namespace brevanta::test
