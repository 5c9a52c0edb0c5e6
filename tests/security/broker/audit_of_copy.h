#pragma once

#include <filesystem>
#include <stdexcept>

#include "security/json_reader.h"
#include "tests/support/child_process.h"

namespace keystead::test {

// Copies the files and folders of a broker directory, as the upgrade does, without its socket.
inline void CopyBrokerDirectory(const std::filesystem::path &from, const std::filesystem::path &to)
{
    std::filesystem::create_directory(to, from);
    for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(from)) {
        if (entry.is_directory())
            CopyBrokerDirectory(entry.path(), to / entry.path().filename());
        else if (entry.is_regular_file())
            std::filesystem::copy_file(entry.path(), to / entry.path().filename());
    }
}

// The audit line of a private copy of a broker directory that is still being served.
inline JsonValue::Object AuditOfCopy(const std::filesystem::path &dir, const std::filesystem::path &copy)
{
    CopyBrokerDirectory(dir, copy);
    const Finished audit = RunToEnd(KEYSTEAD_BINARY, {"--audit-profile", "--directory", copy.string()});
    if (audit.status != 0)
        throw std::runtime_error("the audit failed: " + audit.err);
    return ReadJson(audit.out).asObject();
}

} // namespace keystead::test
