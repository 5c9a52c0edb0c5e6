#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace brevanta {

// The mode flags of the command line. An argument counts only when it equals a flag exactly;
// order and other arguments do not matter.
struct StartupFlags
{
    bool background = false;
    bool remote = false;
    bool documents = false;
    bool messagingSettings = false;

    static StartupFlags read(const QStringList &arguments);

    // Only the background node runs without a display; with --documents or
    // --messaging-settings the background flag merely suppresses the splash.
    bool headless() const { return background && !documents && !messagingSettings; }
};

// The id under which the per-user application-support directory is named.
inline constexpr const char *applicationId = "org.orvendal.kelvaro";

// The per-user application-support directory: <data home>/<application id>, where the data home
// is XDG_DATA_HOME when set and not empty, else $HOME/.local/share. When that directory is
// missing but <data home>/<executable name> exists, the latter; otherwise the former, created.
QString applicationSupportDirectory(const QProcessEnvironment &environment, const QString &executableName);

// KELVARO_DATA_DIR when present and not empty, else the support directory; used as given.
QString desktopDataPath(const QString &supportDirectory, const QProcessEnvironment &environment);

} // namespace brevanta
