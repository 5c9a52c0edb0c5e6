#pragma once

#include <cstdint>
#include <limits>

namespace brevanta {

// Whether a record from outside that runs from `issued` to `expires` spans no more than `limit`
// (not negative). No difference of the two is taken, since one can overflow.
constexpr bool lastsAtMost(std::int64_t issued, std::int64_t expires, std::int64_t limit)
{
    // Below the smallest integer plus `limit`, nothing issued can lie further back than `limit`.
    return expires < std::numeric_limits<std::int64_t>::min() + limit || issued >= expires - limit;
}

} // namespace brevanta
