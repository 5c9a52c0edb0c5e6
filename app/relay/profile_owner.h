#pragma once

#include "app/common/json.h"

#include <QString>

#include <optional>

namespace brevanta {

// The profile's conversation-source-owner.json as JSON, any JSON; nothing when the profile has no
// such file. Fails when the file cannot be read or is not JSON.
std::optional<Json> profileOwnerRecord(const QString &profileDirectory);

// The account scope ("<relay base>|<network id>") the profile's conversation history belongs
// to, from conversation-source-owner.json; nothing when the profile has no such file. A file
// without a text scope gives an empty scope, which matches no account.
std::optional<QString> profileOwnerScope(const QString &profileDirectory);

// Whether a login into `network` on `base` may use this profile.
bool ownerScopeAllows(const QString &profileDirectory, const QString &base, const QString &network);

} // namespace brevanta
