/*
 * Ties a profile directory to one scope: an existing owner file is only compared, and a missing
 * one is created. Links are refused before either path is used.
 */
#include "app/network/archive_owner.h"

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/common/private_files.h"
#include "app/relay/profile_owner.h"

#include <QFile>
#include <QFileInfo>

namespace brevanta {

namespace {

const QString badBindingText = QStringLiteral("Некорректная привязка истории");

void refuseSymbolicLink(const QString &path)
{
    if (QFileInfo(path).isSymLink())
        throw ValidationFailure(badBindingText);
}

} // namespace

void ensureArchiveOwner(const QString &directory, const QString &scope)
{
    const QString path = directory + QStringLiteral("/conversation-source-owner.json");
    refuseSymbolicLink(path);
    if (pathExists(path)) {
        // The scopes must be equal character for character; a match leaves the file untouched.
        if (profileOwnerScope(directory) != scope)
            throw ValidationFailure(QStringLiteral("История принадлежит другой сети"));
        return;
    }
    if (!pathExists(directory))
        makePrivateDirectory(directory);
    const QString sibling = path + QStringLiteral(".tmp");
    // The sibling has the suffix passed to writePrivateFile below, so it is checked and cleared
    // before that write.
    refuseSymbolicLink(sibling);
    // A sibling left by an interrupted first write would otherwise block every later one.
    if (pathExists(sibling))
        QFile::remove(sibling);
    const Json owner{{"schema", 1}, {"scope", scope}};
    writePrivateFile(path, QByteArray::fromStdString(plainJson(owner)), QStringLiteral(".tmp"));
}

} // namespace brevanta
