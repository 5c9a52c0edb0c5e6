#include "app/host/profile_ownership.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta {

namespace {

const QString heldText = QStringLiteral(
    "Этот профиль уже открыт другим окном или фоновым узлом. Используйте пульт; второй агент не запущен.");

FileFailure systemFailure(const QString &what, const QString &path)
{
    const int error = errno;
    return FileFailure(FileFailure::Kind::System,
                       QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))), error);
}

QString resolvedDirectory(const QString &directory)
{
    if (!QDir().mkpath(directory))
        throw FileFailure(FileFailure::Kind::System, QStringLiteral("Не удалось создать папку %1").arg(directory));
    const QString resolved = QFileInfo(directory).canonicalFilePath();
    if (resolved.isEmpty())
        throw FileFailure(FileFailure::Kind::Missing, QStringLiteral("Папка недоступна: %1").arg(directory));
    return resolved;
}

bool isSymbolicLink(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A write lock over the whole file: a POSIX record lock of this process.
bool lockWholeFile(int fd, short type)
{
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &region) == 0;
}

} // namespace

std::unique_ptr<ProfileOwnership> ProfileOwnership::acquire(const QString &directory)
{
    const QString resolved = resolvedDirectory(directory);
    const QString lockPath = resolved + QLatin1Char('/') + QLatin1String(lockFileName);
    const QString unsafeText = QStringLiteral("Небезопасный файл блокировки профиля");
    if (isSymbolicLink(lockPath))
        throw Failure(unsafeText);
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ELOOP)
            throw Failure(unsafeText);
        throw systemFailure(QStringLiteral("Не удалось открыть"), lockPath);
    }
    if (!lockWholeFile(fd, F_WRLCK)) {
        const int error = errno;
        ::close(fd);
        if (error == EACCES || error == EAGAIN)
            throw StateRefusal(heldText);
        errno = error;
        throw systemFailure(QStringLiteral("Не удалось заблокировать"), lockPath);
    }
    return std::unique_ptr<ProfileOwnership>(new ProfileOwnership(fd, resolved));
}

ProfileOwnership::ProfileOwnership(int fd, QString directory)
    : m_fd(fd)
    , m_directory(std::move(directory))
{
}

ProfileOwnership::~ProfileOwnership()
{
    close();
}

void ProfileOwnership::close()
{
    if (m_fd < 0)
        return;
    lockWholeFile(m_fd, F_UNLCK);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace brevanta
