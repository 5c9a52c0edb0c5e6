#include "security/broker/private_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "security/posix_file.h"

namespace keystead {

namespace {

void writeAll(int fd, ByteView bytes)
{
    while (!bytes.empty())
        bytes = bytes.subspan(posix::WriteOnce(fd, bytes));
}

// Reads until the end of the file or until `limit` bytes are in.
std::string readUpTo(int fd, std::size_t limit)
{
    std::string content;
    char buffer[65536];
    while (content.size() < limit) {
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - content.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "read");
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

void requirePrivate(const struct stat &info, std::size_t limit, const char *refusal)
{
    const bool isPrivate = S_ISREG(info.st_mode) && !posix::GrantsOthers(info.st_mode)
        && static_cast<std::uintmax_t>(info.st_size) <= limit;
    if (!isPrivate)
        throw std::runtime_error(refusal);
}

} // namespace

void replaceWithSibling(const std::filesystem::path &path, ByteView bytes)
{
    placeSibling(path, bytes);
    syncParent(path);
}

void placeSibling(const std::filesystem::path &path, ByteView bytes)
{
    std::filesystem::path sibling = path;
    sibling += ".new";
    posix::FileHandle file = posix::CreateExclusive(sibling, 0600);
    writeAll(file.fd(), bytes);
    posix::SyncFile(file.fd());
    file.close();
    if (::rename(sibling.c_str(), path.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "rename");
}

void syncParent(const std::filesystem::path &path)
{
    posix::SyncDirectory(path.parent_path().empty() ? "." : path.parent_path());
}

void writePrivateBytes(const std::filesystem::path &path, std::string_view json)
{
    std::optional<struct stat> info;
    try {
        info = posix::StatNoFollow(path);
    } catch (const std::system_error &) {
        // A path that cannot be examined is tried all the same; the create decides.
    }
    if (info && !S_ISREG(info->st_mode))
        throw std::runtime_error("private_regular_file_required");
    replaceWithSibling(path, AsBytes(json));
}

std::string readPrivateBytes(const std::filesystem::path &path, std::size_t limit, const char *refusal)
{
    const std::optional<struct stat> info = posix::StatNoFollow(path);
    if (!info)
        throw std::system_error(ENOENT, std::generic_category(), "lstat");
    requirePrivate(*info, limit, refusal);
    const posix::FileHandle file = posix::OpenNoFollow(path, O_RDONLY | O_NONBLOCK);
    // The entry may have been replaced since it was examined: check what was opened.
    struct stat opened {};
    if (::fstat(file.fd(), &opened) != 0)
        throw std::system_error(errno, std::generic_category(), "fstat");
    requirePrivate(opened, limit, refusal);
    std::string content = readUpTo(file.fd(), limit + 1);
    if (content.size() > limit)
        throw std::runtime_error(refusal);
    return content;
}

std::string readBounded(const std::filesystem::path &path, std::size_t limit)
{
    const posix::FileHandle file = posix::OpenNoFollow(path, O_RDONLY | O_NONBLOCK);
    return readUpTo(file.fd(), limit + 1);
}

} // namespace keystead
