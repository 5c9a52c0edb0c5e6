#include "security/broker/protected_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "security/broker/unix_socket.h"

namespace keystead {

namespace {

struct stat examine(const std::filesystem::path &path, bool followLinks)
{
    struct stat info {};
    const int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0)
        throw std::system_error(errno, std::generic_category(), followLinks ? "stat" : "lstat");
    return info;
}

// The path and each parent above it, stopping before "/".
std::vector<std::filesystem::path> pathAndParents(const std::filesystem::path &path)
{
    std::vector<std::filesystem::path> steps;
    for (std::filesystem::path step = path; step != step.root_path(); step = step.parent_path())
        steps.push_back(step);
    return steps;
}

// Absolute with nothing to clean: no ".", "..", doubled or trailing separator.
bool absoluteAndClean(const std::filesystem::path &path)
{
    const std::string text = path.native();
    std::string clean = path.lexically_normal().native();
    if (clean.size() > 1 && clean.ends_with('/'))
        clean.pop_back();
    return path.is_absolute() && text == clean;
}

bool resolvesToItself(const std::filesystem::path &path)
{
    try {
        return posix::ResolvePath(path) == path;
    } catch (const std::system_error &) {
        return false;
    }
}

// `path` is root's alone up to "/": the last step as `lastIsDirectory` says, every parent a directory.
void requireRootChain(const std::filesystem::path &path, bool lastIsDirectory)
{
    for (const std::filesystem::path &step : pathAndParents(path))
        rootFile(step, step != path || lastIsDirectory);
}

void requireCanonicalRootPath(const std::filesystem::path &path, bool directory)
{
    if (!absoluteAndClean(path))
        throw std::runtime_error("absolute path required");
    if (!resolvesToItself(path))
        throw std::runtime_error("canonical path required");
    requireRootChain(path, directory);
}

// credentials.json and policy.json, and session-origin.json when it exists.
std::vector<std::filesystem::path> protectedFiles(const std::filesystem::path &directory)
{
    std::vector<std::filesystem::path> files{directory / "credentials.json", directory / "policy.json"};
    if (posix::StatNoFollow(directory / "session-origin.json"))
        files.push_back(directory / "session-origin.json");
    return files;
}

// Only a stale socket of the owner may be replaced; nothing else at the path is touched.
void clearExistingSocket(const std::filesystem::path &socket, uid_t owner)
{
    std::optional<struct stat> existing;
    try {
        existing = posix::StatNoFollow(socket);
    } catch (const std::system_error &) {
    }
    if (!existing)
        return;
    if (!S_ISSOCK(existing->st_mode) || existing->st_uid != owner)
        throw std::runtime_error("unsafe existing protected socket");
    RemoveStaleSocket(socket, kProtectedProbeTimeout);
}

} // namespace

void rootFile(const std::filesystem::path &path, bool directory)
{
    const struct stat info = examine(path, false);
    const bool rightKind = directory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    if (info.st_uid != 0 || S_ISLNK(info.st_mode) || (info.st_mode & 022) != 0 || !rightKind)
        throw std::runtime_error("root-owned immutable path required");
}

void ValidateProtected(const std::filesystem::path &directory, const std::filesystem::path &executable)
{
    if (::geteuid() != 0)
        throw std::runtime_error("protected mode requires system service");
    requireCanonicalRootPath(directory, true);
    requireCanonicalRootPath(executable, false);
    if (posix::GrantsOthers(examine(directory, true).st_mode))
        throw std::runtime_error("private protected state required");
    for (const std::filesystem::path &file : protectedFiles(directory)) {
        rootFile(file, false);
        if (posix::GrantsOthers(examine(file, true).st_mode))
            throw std::runtime_error("private protected files required");
    }
}

std::unique_ptr<Listener> ListenProtected(const std::filesystem::path &socket, uid_t owner)
{
    if (owner == 0 || ::geteuid() != 0 || socket.empty() || !socket.is_absolute())
        throw std::runtime_error("invalid protected socket owner");
    const std::filesystem::path directory = socket.parent_path();
    requireRootChain(directory, true);
    if (!resolvesToItself(directory))
        throw std::runtime_error("canonical socket directory required");
    clearExistingSocket(socket, owner);

    auto listener = std::make_unique<Listener>(unix_socket::Listen(socket), socket);
    listener->chown(owner);
    listener->chmod(0600);
    return listener;
}

std::optional<std::filesystem::path> RunningExecutable()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return path;
}

} // namespace keystead
