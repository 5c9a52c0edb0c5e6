#pragma once

#include "app/common/json.h"

#include <QString>

namespace brevanta::local_relay {

// The fields of a client's request that the relay keeps or acts on, read so that a field that is
// missing, of the wrong type or past its length refuses the request (a ValidationFailure, which
// the relay answers with 400 naming the field) before anything of it is kept.
namespace relay_fields {

// The longest id, key, name or secret the relay keeps, in characters.
constexpr qsizetype shortText = 512;
// The longest project id: a folder's path, as long as the system allows one.
constexpr qsizetype folderText = 4096;

// The text of field `name` of `body`; refused when it is missing, empty, not text or longer than
// `longest` characters.
QString required(const Json &body, const char *name, qsizetype longest = shortText);
// The same, but empty when the field is missing or null.
QString optional(const Json &body, const char *name, qsizetype longest = shortText);
// Refuses `value`, field `name` of a request, when its JSON text is longer than `longest` bytes.
void checkSize(const Json &value, const char *name, qsizetype longest);
// The refusal of field `name`, telling what it must be.
[[noreturn]] void refuse(const char *name, const QString &must);

} // namespace relay_fields

} // namespace brevanta::local_relay
