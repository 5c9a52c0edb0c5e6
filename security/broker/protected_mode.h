#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "security/broker/listener.h"

// Protected system mode: the broker serves as a root service for one owner uid. Its state,
// its executable and every directory above them belong to root and only root may change
// them; its socket lies in a root-owned directory and belongs to the owner uid. Failures are
// plain errors whose texts are for the caller (the entry prints no reason).
namespace keystead {

// Connecting to a socket that is already at the protected socket path gives up after this.
constexpr auto kProtectedProbeTimeout = std::chrono::seconds(3);

// Requires the entry itself (links not followed) to be owned by root, writable by nobody
// else, and a directory or a regular file as expected. Throws "root-owned immutable path
// required", or std::system_error when it cannot be examined.
void rootFile(const std::filesystem::path &path, bool directory);

// The boundary check before the state is opened: run by root; the directory and the
// executable given by canonical absolute paths, root's alone up to "/"; the directory and its
// protected files private. Throws "protected mode requires system service", "absolute path
// required", "canonical path required", "private protected state required", "private
// protected files required", or what rootFile throws.
void ValidateProtected(const std::filesystem::path &directory, const std::filesystem::path &executable);

// Listens at the socket path inside a canonical root-owned directory, the socket owned by the
// owner uid with mode 0600; a stale socket of that owner is replaced. Throws "invalid
// protected socket owner", "canonical socket directory required", "unsafe existing protected
// socket", "socket already active", what rootFile throws, or std::system_error.
std::unique_ptr<Listener> ListenProtected(const std::filesystem::path &socket, uid_t owner);

// The path of the running executable as the kernel reports it; nothing when it cannot.
std::optional<std::filesystem::path> RunningExecutable();

} // namespace keystead
