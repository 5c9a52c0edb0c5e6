#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace keystead::test {

// Sends the request on a fresh connection from a forked child that first becomes `uid` (needs
// root), and returns all the server wrote before closing: empty when it closed without a
// reply, nothing when the child could not connect or did not finish within 20 s.
std::optional<std::string> AskAsUser(const std::filesystem::path &socket, std::string_view request, uid_t uid);

} // namespace keystead::test
