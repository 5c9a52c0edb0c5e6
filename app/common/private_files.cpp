#include "app/common/private_files.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta {

namespace {

using Kind = FileFailure::Kind;

// An open file descriptor, closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now, so that a failed close (a lost delayed write) can be reported.
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

FileFailure systemFailure(const char *action, const QString &path, int error, Kind kind = Kind::System)
{
    return FileFailure(kind,
                       QStringLiteral("%1 %2: %3").arg(QString::fromUtf8(action), path,
                                                       QString::fromLocal8Bit(std::strerror(error))),
                       error);
}

// lstat that treats a missing path as "nothing there".
bool examine(const QString &path, struct stat &info)
{
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw systemFailure("Не удалось проверить", path, errno);
}

void writeAll(int fd, QByteArrayView bytes, const QString &path)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, std::size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw systemFailure("Не удалось записать", path, errno);
        }
        data += written;
        left -= written;
    }
}

void syncDirectory(const QString &directory)
{
    Descriptor fd(::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0)
        throw systemFailure("Не удалось сохранить папку", directory, errno);
}

enum class NewFileMode { Private, Default };

void writeSibling(const QString &sibling, QByteArrayView bytes, NewFileMode mode)
{
    Descriptor fd(::open(QFile::encodeName(sibling).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         mode == NewFileMode::Private ? 0600 : 0666));
    if (!fd.valid())
        throw systemFailure("Не удалось создать", sibling, errno);
    try {
        // The umask can only narrow the mode; fchmod makes 600 certain.
        if (mode == NewFileMode::Private && ::fchmod(fd.get(), 0600) != 0)
            throw systemFailure("Не удалось закрыть доступ к", sibling, errno, Kind::Protection);
        writeAll(fd.get(), bytes, sibling);
        if (::fsync(fd.get()) != 0 || !fd.close())
            throw systemFailure("Не удалось записать", sibling, errno);
    } catch (...) {
        ::unlink(QFile::encodeName(sibling).constData());
        throw;
    }
}

// mkdir with mode 700, creating missing parents the same way; an existing entry is left as is.
void createDirectory(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) == 0 || errno == EEXIST)
        return;
    const QString parent = QFileInfo(path).path();
    if (errno != ENOENT || parent == path)
        throw systemFailure("Не удалось создать папку", path, errno);
    createDirectory(parent);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        throw systemFailure("Не удалось создать папку", path, errno);
}

QByteArray readAtMost(int fd, qint64 limit, const QString &path)
{
    QByteArray content;
    char buffer[65536];
    while (content.size() <= limit) {
        const auto wanted = std::min<qint64>(qint64(sizeof buffer), limit + 1 - content.size());
        ssize_t got = ::read(fd, buffer, std::size_t(wanted));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw systemFailure("Не удалось прочитать", path, errno);
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    return content;
}

FileFailure tooLargeFailure(const QString &path)
{
    return FileFailure(Kind::TooLarge, QStringLiteral("Файл слишком велик: %1").arg(path));
}

void replaceThroughSibling(const QString &target, QByteArrayView bytes, const QString &sibling, NewFileMode mode)
{
    struct stat info {};
    if (examine(target, info) && S_ISLNK(info.st_mode))
        throw symbolicLinkFailure(target);
    writeSibling(sibling, bytes, mode);
    if (::rename(QFile::encodeName(sibling).constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(sibling).constData());
        throw systemFailure("Не удалось заменить", target, error);
    }
    syncDirectory(QFileInfo(target).path());
}

// Whether a failed link says the file system makes no hard links (FAT, some FUSE mounts), not
// that this link failed.
bool linksRefused(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == ENOSYS;
}

// Puts the synced sibling at the target, never over anything there: a hard link where the file
// system makes them, else a rename that refuses to replace. The sibling is gone afterwards. The
// errno of a failure, EEXIST when something was there; 0 when placed.
int placeSibling(const QString &sibling, const QString &target)
{
    const QByteArray from = QFile::encodeName(sibling);
    const QByteArray to = QFile::encodeName(target);
    const bool linked = ::link(from.constData(), to.constData()) == 0;
    const int linkError = errno;
    if (linked || !linksRefused(linkError)) {
        ::unlink(from.constData());
        return linked ? 0 : linkError;
    }
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // Without either, a rename after a look: the lock on the profile keeps other writers away.
        if (pathExists(target))
            error = EEXIST;
        else
            error = ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    }
    if (error != 0)
        ::unlink(from.constData());
    return error;
}

// Removes a sibling an interrupted write left behind. unlink never follows a link; a directory
// in the sibling's place makes the write fail.
void removeLeftSibling(const QString &sibling)
{
    if (::unlink(QFile::encodeName(sibling).constData()) != 0 && errno != ENOENT && errno != EISDIR)
        throw systemFailure("Не удалось удалить", sibling, errno);
}

} // namespace

FileFailure symbolicLinkFailure(const QString &path)
{
    return FileFailure(FileFailure::Kind::SymbolicLink, QStringLiteral("Символическая ссылка не допускается: %1").arg(path));
}

bool pathExists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

FileFailure::FileFailure(Kind kind, QString message, int error)
    : Failure(std::move(message))
    , m_kind(kind)
    , m_error(error)
{
}

void writePrivateFile(const QString &target, QByteArrayView bytes, const QString &siblingSuffix)
{
    replaceThroughSibling(target, bytes, target + siblingSuffix, NewFileMode::Private);
}

void writeStateFile(const QString &target, QByteArrayView bytes, const QString &siblingSuffix)
{
    writeStateFileThrough(target, bytes, target + siblingSuffix);
}

void writeStateFileThrough(const QString &target, QByteArrayView bytes, const QString &sibling)
{
    removeLeftSibling(sibling);
    replaceThroughSibling(target, bytes, sibling, NewFileMode::Default);
}

bool createStateFile(const QString &target, QByteArrayView bytes, const QString &siblingSuffix)
{
    const QString sibling = target + siblingSuffix;
    if (pathExists(target))
        return false;
    removeLeftSibling(sibling);
    writeSibling(sibling, bytes, NewFileMode::Default);
    const int error = placeSibling(sibling, target);
    if (error == EEXIST)
        return false;
    if (error != 0)
        throw systemFailure("Не удалось создать", target, error);
    syncDirectory(QFileInfo(target).path());
    return true;
}

void makePrivateDirectory(const QString &path)
{
    createDirectory(path);
    struct stat info {};
    if (!examine(path, info))
        throw systemFailure("Не удалось создать папку", path, ENOENT);
    if (S_ISLNK(info.st_mode))
        throw symbolicLinkFailure(path);
    if (!S_ISDIR(info.st_mode))
        throw FileFailure(Kind::WrongType, QStringLiteral("Это не папка: %1").arg(path));
    // O_NOFOLLOW keeps a link swapped in after the check from being followed.
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || ::fchmod(fd.get(), 0700) != 0)
        throw systemFailure("Не удалось закрыть доступ к папке", path, errno);
}

QByteArray readRegularFile(const QString &path, qint64 limit)
{
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            throw FileFailure(Kind::Missing, QStringLiteral("Файл не найден: %1").arg(path), ENOENT);
        if (errno == ELOOP)
            throw symbolicLinkFailure(path);
        throw systemFailure("Не удалось открыть", path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw systemFailure("Не удалось проверить", path, errno);
    if (!S_ISREG(info.st_mode))
        throw FileFailure(Kind::WrongType, QStringLiteral("Это не обычный файл: %1").arg(path));
    if (info.st_size > limit)
        throw tooLargeFailure(path);
    QByteArray content = readAtMost(fd.get(), limit, path);
    if (content.size() > limit)
        throw tooLargeFailure(path);
    return content;
}

} // namespace brevanta
