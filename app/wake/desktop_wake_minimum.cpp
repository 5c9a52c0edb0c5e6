/*
 * Decides whether an architecture name qualifies for remote wake and supplies the running build's
 * name in the spelling that decision expects.
 */
#include "app/wake/desktop_wake_minimum.h"

#include <QSysInfo>

namespace brevanta {

Json desktopWakeMinimum(const QString &architecture)
{
    // The match is exact, so Qt's own "x86_64" would be refused; buildArchitecture() translates it
    // first.
    const bool supported = architecture == QLatin1String("x64");
    return Json{
        {"channel", "modern-desktop"},
        {"supported", supported},
        {"os", "linux"},
        {"architecture", architecture.toStdString()},
        {"reason", supported ? "" : "Этому настольному каналу нужны Linux x64 или Windows 10/11 x64. Проверка "
                                    "Win7-пульта проводится отдельно."},
    };
}

QString buildArchitecture()
{
    const QString name = QSysInfo::buildCpuArchitecture();
    return name == QLatin1String("x86_64") ? QStringLiteral("x64") : name;
}

} // namespace brevanta
