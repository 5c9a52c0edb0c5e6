/*
 * Reads and writes the small JSON file behind the automatic reading choice; a failed read counts
 * as off, while a failed save is thrown to the caller.
 */
#include "app/control/speech_preference.h"

#include "app/common/json.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"

#include <QDir>
#include <QFileInfo>

namespace brevanta {

namespace {

constexpr qint64 preferenceFileLimit = 64 << 10;

} // namespace

bool loadAutoSpeech(const QString &path)
{
    try {
        const Json preference = parseJson(readRegularFile(path, preferenceFileLimit), std::size_t(preferenceFileLimit));
        return jsonMemberAs<bool>(preference, "auto") == true;
    } catch (const Failure &) {
        return false;
    }
}

void saveAutoSpeech(const QString &path, bool autoRead)
{
    const QString sibling = path + QStringLiteral(".tmp");
    // mkpath also succeeds when the directory already exists, so the first save creates it and
    // later ones pass straight through.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || QFileInfo(sibling).isSymLink())
        throw FileFailure(FileFailure::Kind::System, QStringLiteral("Не удалось сохранить настройку озвучки"));
    writeStateFile(path, Json{{"auto", autoRead}}.dump(), QStringLiteral(".tmp"));
}

} // namespace brevanta
