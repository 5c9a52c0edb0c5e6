/*
 * Reads /proc afresh on each call, so nothing is cached, and a failed read of the command line
 * gives an empty list instead of an error.
 */
#include "app/trust/process_table.h"

#include "app/common/private_files.h"

#include <QFileInfo>

namespace brevanta {

namespace {

QString entryOf(qint64 pid, const char *name)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name));
}

// A command line longer than this is not one the broker was started with.
constexpr qint64 maxCommandLine = 1 << 20;

} // namespace

QString ProcessTable::executable(qint64 pid)
{
    return QFileInfo(entryOf(pid, "exe")).canonicalFilePath();
}

QStringList ProcessTable::arguments(qint64 pid)
{
    QByteArray content;
    try {
        content = readRegularFile(entryOf(pid, "cmdline"), maxCommandLine);
    } catch (const Failure &) {
        return {};
    }
    // The arguments normally end with a NUL each, so "a\0b\0" would split into three parts, the
    // last one empty; without the final NUL it gives two.
    if (content.endsWith('\0'))
        content.chop(1);
    QStringList arguments;
    for (const QByteArray &argument : content.split('\0'))
        arguments.append(QString::fromLocal8Bit(argument));
    return arguments;
}

} // namespace brevanta
