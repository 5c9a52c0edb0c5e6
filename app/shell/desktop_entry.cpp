/*
 * Reads the start-up settings that come from outside the program: mode flags from the arguments
 * and data directories from the environment. The environment is passed in rather than read from
 * the process, with Qt's home directory as the fallback when HOME is empty.
 */
#include "app/shell/desktop_entry.h"

#include "app/common/private_files.h"

#include <QDir>
#include <QFileInfo>

namespace brevanta {

StartupFlags StartupFlags::read(const QStringList &arguments)
{
    StartupFlags flags;
    flags.background = arguments.contains(QStringLiteral("--background-node"));
    flags.remote = arguments.contains(QStringLiteral("--remote-ui"));
    flags.documents = arguments.contains(QStringLiteral("--documents"));
    flags.messagingSettings = arguments.contains(QStringLiteral("--messaging-settings"));
    return flags;
}

QString applicationSupportDirectory(const QProcessEnvironment &environment, const QString &executableName)
{
    QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (dataHome.isEmpty()) {
        const QString home = environment.value(QStringLiteral("HOME"));
        dataHome = (home.isEmpty() ? QDir::homePath() : home) + QStringLiteral("/.local/share");
    }
    const QString byId = dataHome + QLatin1Char('/') + QLatin1String(applicationId);
    const QString byExecutable = dataHome + QLatin1Char('/') + executableName;
    // The id directory wins whenever it exists, even beside one named after the executable. With
    // neither present, the call below creates it with its missing parents; a plain file in its
    // place makes that fail.
    if (!QFileInfo(byId).isDir() && QFileInfo(byExecutable).isDir())
        return byExecutable;
    if (!QDir().mkpath(byId))
        throw FileFailure(FileFailure::Kind::System, QStringLiteral("Не удалось создать папку %1").arg(byId));
    return byId;
}

QString desktopDataPath(const QString &supportDirectory, const QProcessEnvironment &environment)
{
    const QString configured = environment.value(QStringLiteral("KELVARO_DATA_DIR"));
    return configured.isEmpty() ? supportDirectory : configured;
}

} // namespace brevanta
