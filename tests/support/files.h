#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace brevanta::test {

void writeText(const std::filesystem::path &path, const std::string &text);
// Writes the bytes, making the missing parent folders first; a failed write throws.
void writeWithFolders(const std::filesystem::path &path, const std::string &bytes);
// The file's bytes; empty when it cannot be read.
std::string readText(const std::filesystem::path &path);
// The names of the entries directly in the folder.
std::set<std::string> entryNames(const std::filesystem::path &dir);
// The permission bits of the path itself (links not followed).
unsigned modeOf(const std::filesystem::path &path);

} // namespace brevanta::test
