#include "security/broker/listener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "security/broker/unix_socket.h"

namespace keystead {

namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(1);

void requirePrivateDirectory(const std::filesystem::path &directory)
{
    std::optional<struct stat> info;
    try {
        info = posix::StatNoFollow(directory);
    } catch (const std::system_error &) {
    }
    if (!info || !S_ISDIR(info->st_mode) || posix::GrantsOthers(info->st_mode))
        throw std::runtime_error("private directory required");
}

} // namespace

Listener::Listener(posix::FileHandle socket, std::filesystem::path path)
    : m_socket(std::move(socket)), m_path(std::move(path))
{
}

Listener::~Listener()
{
    close();
}

void Listener::close()
{
    if (!m_socket.isOpen())
        return;
    ::unlink(m_path.c_str());
    try {
        m_socket.close();
    } catch (const std::system_error &) {
        // The descriptor is gone either way; nothing more to undo.
    }
}

void Listener::chmod(mode_t mode)
{
    if (::chmod(m_path.c_str(), mode) != 0) {
        const int error = errno;
        close();
        throw std::system_error(error, std::generic_category(), "chmod");
    }
}

void Listener::chown(uid_t owner)
{
    int result;
    do {
        result = ::fchownat(AT_FDCWD, m_path.c_str(), owner, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        close();
        throw std::system_error(error, std::generic_category(), "chown");
    }
}

std::unique_ptr<Listener> Listen(const std::filesystem::path &directory)
{
    const std::filesystem::path path = (directory / "broker.sock").lexically_normal();
    requirePrivateDirectory(directory);
    if (!directory.is_absolute())
        throw std::runtime_error("absolute directory required");
    std::optional<struct stat> existing;
    try {
        existing = posix::StatNoFollow(path);
    } catch (const std::system_error &) {
    }
    // Something is at the socket path: only the socket of a broker that is gone may go.
    if (existing && !S_ISSOCK(existing->st_mode))
        throw std::runtime_error("unsafe socket path");
    if (existing)
        RemoveStaleSocket(path, kProbeTimeout);

    auto listener = std::make_unique<Listener>(unix_socket::Listen(path), path);
    listener->chmod(0600);
    return listener;
}

void RemoveStaleSocket(const std::filesystem::path &path, Duration probeTimeout)
{
    try {
        unix_socket::Connect(path, probeTimeout);
    } catch (const std::system_error &error) {
        if (error.code().value() != ECONNREFUSED)
            throw;
        if (::unlink(path.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "unlink");
        return;
    }
    throw std::runtime_error("socket already active");
}

} // namespace keystead
