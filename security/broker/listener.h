#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "security/clock.h"
#include "security/posix_file.h"

namespace keystead {

// The listening socket broker.sock of a serving broker; closing it removes the socket
// file, so that new clients fail to connect.
class Listener
{
public:
    Listener(posix::FileHandle socket, std::filesystem::path path);
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    int fd() const { return m_socket.fd(); }
    const std::filesystem::path &path() const { return m_path; }
    // Closes once; closing again does nothing.
    void close();
    // Set the socket file's mode, or its owner (leaving its group); on failure they close the
    // listener and throw std::system_error.
    void chmod(mode_t mode);
    void chown(uid_t owner);

private:
    posix::FileHandle m_socket;
    std::filesystem::path m_path;
};

// Listens on <directory>/broker.sock. The directory must be a private directory given by
// an absolute path; a stale socket of a broker that is gone is replaced, a live one or
// anything that is not a socket is refused. Throws a plain error ("private directory
// required", "absolute directory required", "unsafe socket path", "socket already
// active") or std::system_error.
std::unique_ptr<Listener> Listen(const std::filesystem::path &directory);

// Removes the socket file at `path` when nothing listens on it any more (a connection is
// refused). Throws "socket already active" when something answers, or the error of the probe
// (ETIMEDOUT after `probeTimeout`) or of the removal.
void RemoveStaleSocket(const std::filesystem::path &path, Duration probeTimeout);

} // namespace keystead
