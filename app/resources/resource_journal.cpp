#include "app/resources/resource_journal.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"
#include "app/resources/device_resources.h"
#include "app/resources/resource_action_failure.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta {

namespace {

// A journal is a packet and a result of at most a few dozen kilobytes.
constexpr qint64 journalLimit = 1024 * 1024;

// A journal that could not be written whole is removed: a partial one would stand for its action
// and could never be read.
[[noreturn]] void failWithout(const QString &path, int error)
{
    ::unlink(QFile::encodeName(path).constData());
    throw FileFailure(FileFailure::Kind::System, journalFailureText("Не удалось записать", path, error), error);
}

} // namespace

QString journalFailureText(const char *action, const QString &path, int error)
{
    return QStringLiteral("%1 %2: %3").arg(QString::fromUtf8(action), path, QString::fromLocal8Bit(std::strerror(error)));
}

void createJournal(const QString &path, const Json &record)
{
    const QByteArray bytes = QByteArray::fromStdString(plainJson(record));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FileFailure(FileFailure::Kind::System, journalFailureText("Не удалось создать", path, errno), errno);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            const int error = errno;
            ::close(fd);
            failWithout(path, error);
        }
        written += step;
    }
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !synced)
        failWithout(path, error);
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
