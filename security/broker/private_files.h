#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "security/bytes.h"
#include "security/json_reader.h"
#include "security/json_writer.h"
#include "security/strict.h"

// How the broker keeps files in its private directory: written through an exclusive
// ".new" sibling with mode 0600, fsynced, renamed over the target, the directory fsynced;
// read only when private, regular and small enough. No symbolic link is ever followed.
// Failures are plain errors (std::runtime_error, std::system_error) whose text callers may
// pass on; the strict reader's refusals stay Rejected.
namespace keystead {

// Writes the bytes to "<path>.new" (exclusive create, mode 0600), fsyncs and closes it,
// renames it over `path` and fsyncs the directory. A leftover sibling is left in place on
// failure, and a sibling already there makes the write fail.
void replaceWithSibling(const std::filesystem::path &path, ByteView bytes);
// replaceWithSibling up to the rename, for a caller that tells a failed directory sync apart.
void placeSibling(const std::filesystem::path &path, ByteView bytes);

// Opens the directory that holds `path`, fsyncs it and closes it.
void syncParent(const std::filesystem::path &path);

// Refuses with "private_regular_file_required" when something other than a regular file
// is at `path`, then writes the JSON with replaceWithSibling.
void writePrivateBytes(const std::filesystem::path &path, std::string_view json);

// Writes the canonical JSON of the value atomically.
template <class T>
void privateJSON(const std::filesystem::path &path, const T &value)
{
    writePrivateBytes(path, Canonical(value));
}

// The whole file, refused with the plain error `refusal` unless it is a regular file with
// no group or other permission bits and at most `limit` bytes long.
std::string readPrivateBytes(const std::filesystem::path &path, std::size_t limit = kMaxJsonBytes,
                             const char *refusal = "private_file_required");

template <class T>
void readPrivate(const std::filesystem::path &path, T &out)
{
    Strict(readPrivateBytes(path), out);
}

// The first `limit` + 1 bytes at most of a file that is read without the private checks
// (a longer file then fails the strict reader's size limit); a symbolic link is refused
// and a special file never blocks the read.
std::string readBounded(const std::filesystem::path &path, std::size_t limit = kMaxJsonBytes);

} // namespace keystead
