/*
 * Ties a local profile to one account through a JSON record in its directory and tells whether a
 * login fits.
 */
#include "app/relay/profile_owner.h"

#include "app/common/json.h"
#include "app/common/private_files.h"

namespace brevanta {

namespace {

// 64 KiB (65536 bytes), applied both to reading the file and to parsing it.
constexpr qint64 ownerFileLimit = 1 << 16;

} // namespace

std::optional<Json> profileOwnerRecord(const QString &profileDirectory)
{
    const QString path = profileDirectory + QStringLiteral("/conversation-source-owner.json");
    if (!pathExists(path))
        return std::nullopt;
    return parseJson(readRegularFile(path, ownerFileLimit), ownerFileLimit);
}

std::optional<QString> profileOwnerScope(const QString &profileDirectory)
{
    const std::optional<Json> owner = profileOwnerRecord(profileDirectory);
    if (!owner)
        return std::nullopt;
    return jsonField<QString>(*owner, "scope").value;
}

bool ownerScopeAllows(const QString &profileDirectory, const QString &base, const QString &network)
{
    const std::optional<QString> scope = profileOwnerScope(profileDirectory);
    // A profile without a record admits any login; otherwise the text must match exactly, as
    // "b/|n1" for base "b/" and network "n1".
    return !scope || *scope == base + QLatin1Char('|') + network;
}

} // namespace brevanta
