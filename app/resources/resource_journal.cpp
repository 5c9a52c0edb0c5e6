#include "app/resources/resource_journal.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"
#include "app/resources/device_resources.h"
#include "app/resources/resource_action_failure.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace brevanta {

namespace {

// A journal is a packet and a result of at most a few dozen kilobytes.
constexpr qint64 journalLimit = 1024 * 1024;

} // namespace

QString journalFailureText(const char *action, const QString &path, int error)
{
    return QStringLiteral("%1 %2: %3").arg(QString::fromUtf8(action), path, QString::fromLocal8Bit(std::strerror(error)));
}

void createJournal(const QString &path, const Json &record)
{
    // Made whole or not at all: an empty or partial journal would stand for its action and could
    // never be read.
    if (!createStateFile(path, QByteArray::fromStdString(plainJson(record)), QStringLiteral(".new")))
        throw FileFailure(FileFailure::Kind::System, journalFailureText("Не удалось создать", path, EEXIST), EEXIST);
}

void rewriteJournal(const QString &path, const Json &record)
{
    writeStateFile(path, QByteArray::fromStdString(plainJson(record)), QStringLiteral(".new"));
}

Json readJournal(const QString &path)
{
    return parseJson(readRegularFile(path, journalLimit), journalLimit);
}

bool journalExists(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return false;
        throw FileFailure(FileFailure::Kind::System, journalFailureText("Не удалось открыть", path, errno), errno);
    }
    if (S_ISLNK(info.st_mode))
        throw ResourceActionFailure(DeviceResources::journalLink, false);
    return true;
}

} // namespace brevanta
