/*
 * Copies a directory tree into a fresh scratch directory, so that it can be examined apart from
 * the original. wakeSnapshot makes the scratch directory and hands both paths to copyTree, which
 * walks the source, recreates directories and passes regular files to copyFile. One entry count
 * and one byte total run through the whole walk, and crossing either limit ends it. Failures leave
 * as exceptions, and the scratch directory goes with its unique_ptr as they unwind.
 */
#include "app/trust/broker_snapshot.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta {

namespace {

namespace fs = std::filesystem;

// The three values go in through one arg call, so a "%2" inside the path stays text and is not
// taken for a placeholder.
Failure systemFailure(const QString &action, const fs::path &path, int error)
{
    return Failure(QStringLiteral("%1 %2: %3").arg(action, QString::fromStdString(path.string()),
                                                   QString::fromLocal8Bit(std::strerror(error))));
}

// Closes a descriptor when the copy of one file ends.
struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        // A failed open leaves -1 here, and the throw that follows it still runs this destructor.
        if (fd >= 0)
            ::close(fd);
    }
};

void writeAll(int fd, const char *data, ssize_t size, const fs::path &path)
{
    // write may take fewer bytes than asked: of 65536 bytes with 40000 written, the next round
    // sends the remaining 25536 from the moved pointer.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, std::size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw systemFailure(QStringLiteral("Не удалось записать"), path, errno);
        data += written;
        size -= written;
    }
}

// Copies one regular file into a new private file and adds its length to `total`.
void copyFile(const fs::path &from, const fs::path &to, qint64 &total)
{
    // The entry may have changed since the walk looked at it: O_NOFOLLOW refuses a link,
    // O_NONBLOCK keeps a pipe from blocking the open, and fstat then judges the very file that was
    // opened.
    Descriptor source{::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat info {};
    if (source.fd < 0 || ::fstat(source.fd, &info) != 0)
        throw systemFailure(QStringLiteral("Не удалось открыть"), from, errno);
    if (!S_ISREG(info.st_mode))
        throw Failure(QStringLiteral("runtime_snapshot_unsafe"));
    // Counted before the target is created, so a file that crosses the limit leaves no empty copy;
    // a total of exactly maxSnapshotBytes still passes.
    total += info.st_size;
    if (total > maxSnapshotBytes)
        throw Failure(QStringLiteral("runtime_snapshot_limit"));
    // O_EXCL makes an existing name an error, so the copy does not write over anything.
    Descriptor target{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (target.fd < 0)
        throw systemFailure(QStringLiteral("Не удалось создать"), to, errno);
    // The umask can only narrow the mode; fchmod makes group and others' access certainly none.
    if (::fchmod(target.fd, 0600) != 0)
        throw Failure(QStringLiteral("runtime_snapshot_mode"));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw systemFailure(QStringLiteral("Не удалось прочитать"), from, errno);
        if (got == 0)
            break;
        writeAll(target.fd, buffer, got, to);
    }
}

void requireDirectory(const fs::path &root)
{
    // lstat looks at the root itself: the iterator would follow a link given as its starting
    // point.
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0)
        throw systemFailure(QStringLiteral("Не удалось проверить"), root, errno);
    if (!S_ISDIR(info.st_mode))
        throw Failure(QStringLiteral("runtime_snapshot_unsafe"));
}

void copyTree(const fs::path &root, const fs::path &copy)
{
    requireDirectory(root);
    int entries = 0;
    qint64 total = 0;
    // The iterator follows no symbolic link below the root.
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
        // Directories and the socket count too; entry 4096 passes and entry 4097 fails.
        if (++entries > maxSnapshotEntries)
            throw Failure(QStringLiteral("runtime_snapshot_limit"));
        // For root/a/b this is "a/b". The walk reports a directory before its contents, so the
        // parent already exists in the copy.
        const fs::path relative = entry.path().lexically_relative(root);
        // The type of the entry itself, not of a link's target. A socket "broker.sock" is skipped
        // at the top, while "sub/broker.sock" or a link with that name fails.
        const fs::file_type type = entry.symlink_status().type();
        if (type == fs::file_type::directory)
            makePrivateDirectory(QString::fromStdString((copy / relative).string()));
        else if (type == fs::file_type::regular)
            copyFile(entry.path(), copy / relative, total);
        else if (relative != "broker.sock" || type == fs::file_type::symlink)
            throw Failure(QStringLiteral("runtime_snapshot_unsafe"));
    }
}

} // namespace

std::unique_ptr<ScratchDirectory> wakeSnapshot(const QString &brokerDirectory, const QString &stagingDirectory)
{
    auto snapshot = std::make_unique<ScratchDirectory>(stagingDirectory, QStringLiteral("audit-"));
    try {
        copyTree(fs::path(QFile::encodeName(brokerDirectory).toStdString()), fs::path(QFile::encodeName(snapshot->path()).toStdString()));
    } catch (const fs::filesystem_error &failure) {
        // The walk's own errors become a Failure like the others; on Linux the code's value is an
        // errno number, which strerror can put into words.
        throw systemFailure(QStringLiteral("Не удалось прочитать"), failure.path1(), failure.code().value());
    }
    return snapshot;
}

} // namespace brevanta
