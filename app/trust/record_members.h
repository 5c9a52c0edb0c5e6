#pragma once

#include "app/common/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace brevanta {

// The member `key` of a signed record's object as an integer or a text; nothing when it is
// missing or of another type.
inline std::optional<std::int64_t> memberInteger(const Json &object, std::string_view key)
{
    const Json *member = jsonMember(object, key);
    return member ? jsonAs<std::int64_t>(*member) : std::nullopt;
}

inline std::optional<QString> memberText(const Json &object, std::string_view key)
{
    const Json *member = jsonMember(object, key);
    return member ? jsonAs<QString>(*member) : std::nullopt;
}

} // namespace brevanta
