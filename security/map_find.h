#pragma once

#include "security/rejected.h"

namespace keystead {

// Lookups whose caller tests a pointer or catches a refusal, never an end iterator it could read past.

// The value under key in the map, or null when there is none.
template <typename Map, typename Key>
auto *FindOrNull(Map &map, const Key &key)
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// The value under key in the map; refuses with the code when there is none.
template <typename Map, typename Key>
auto &FindOrReject(Map &map, const Key &key, const char *code)
{
    const auto found = map.find(key);
    if (found == map.end())
        throw Rejected(code);
    return found->second;
}

} // namespace keystead
