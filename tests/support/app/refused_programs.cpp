#include "tests/support/app/refused_programs.h"

#include "app/common/programs.h"

namespace brevanta::test {

const QStringList &refusedPrograms()
{
    static const QStringList programs{
        QStringLiteral("systemctl"), QStringLiteral("systemd-run"), QStringLiteral("systemd-analyze"),
        QStringLiteral("journalctl"), QStringLiteral("nmcli"), QStringLiteral("zenity"), QStringLiteral("pactl"),
        QStringLiteral("parec"), QStringLiteral("paplay"), QStringLiteral("aplay"), QStringLiteral("xdg-open"),
        QStringLiteral("piper"), QStringLiteral("gnome-control-center"), QStringLiteral("pavucontrol"),
        QStringLiteral("xfce4-mixer")};
    return programs;
}

QString refusingStandIn()
{
    return QStringLiteral(BREVANTA_REFUSING_PROGRAM);
}

void refuseSystemPrograms()
{
    for (const QString &program : refusedPrograms())
        qputenv(Programs::environmentVariable(program).toLatin1().constData(), refusingStandIn().toLocal8Bit());
}

void refuseSystemPrograms(QProcessEnvironment &environment)
{
    for (const QString &program : refusedPrograms())
        environment.insert(Programs::environmentVariable(program), refusingStandIn());
}

} // namespace brevanta::test
