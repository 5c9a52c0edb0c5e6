#pragma once

#include "app/common/json.h"

#include <QString>

#include <optional>
#include <string_view>

namespace brevanta {

// The one way to read a single member of a JSON object where a missing, null or mistyped member
// simply reads as missing. jsonField (json.h) tells those cases apart where that matters.

// The member `key` as a T when it holds that JSON type (T as for jsonAs), else nothing.
template <typename T>
std::optional<T> jsonMemberAs(const Json &object, std::string_view key)
{
    const Json *member = jsonMember(object, key);
    return member ? jsonAs<T>(*member) : std::nullopt;
}

// The member `key` as it stands, or null when it is missing.
Json jsonMemberOrNull(const Json &object, std::string_view key);

// Whether the member `key` is the JSON true.
bool jsonMemberTrue(const Json &object, std::string_view key);

// The member `key` when it is a text, else an empty text.
QString jsonMemberText(const Json &object, std::string_view key);

// A value in its text form: a text as it stands, anything else (numbers, null) as compact JSON.
QString jsonTextForm(const Json &value);

// The member `key` in its text form; nothing when it is missing or null.
std::optional<QString> jsonMemberTextForm(const Json &object, std::string_view key);

} // namespace brevanta
