#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "security/broker/protected_mode.h"
#include "security/broker/provision.h"
#include "tests/support/temp_dir.h"

// What protected mode needs around it: a fresh folder only root may change, holding the broker
// state in "state", a copy of keystead in "bin" and the socket folder "run", removed with the
// object. It goes beside the built keystead, or else under /run or /var/lib (the system temp
// folder is writable by all): in the first of them whose every folder above is root's alone and
// open for others to pass, and whose file system runs programs. It can exist only when the test
// runs as root; `Make` says why not otherwise.
namespace keystead::test {

// Users that own nothing on this machine: the owner of protected mode, and anyone else.
constexpr uid_t kOwnerUid = 4242;
constexpr uid_t kOtherUid = 4243;

class RootTree
{
public:
    static std::unique_ptr<RootTree> Make(std::string &whyNot)
    {
        if (::geteuid() != 0) {
            whyNot = "protected mode runs only as root";
            return nullptr;
        }
        std::string refusals;
        for (const std::filesystem::path &place :
             {std::filesystem::path(KEYSTEAD_BINARY).parent_path(), std::filesystem::path("/run"),
              std::filesystem::path("/var/lib")}) {
            const std::string refusal = unfitness(place);
            if (refusal.empty())
                return std::unique_ptr<RootTree>(new RootTree(std::filesystem::canonical(place)));
            refusals += (refusals.empty() ? "" : "; ") + refusal;
        }
        whyNot = "no folder can hold the protected tree: " + refusals;
        return nullptr;
    }

    const std::filesystem::path &path() const { return m_temp.path(); }
    std::filesystem::path state() const { return path() / "state"; }
    std::filesystem::path executable() const { return path() / "bin" / "keystead"; }
    std::filesystem::path socket() const { return path() / "run" / "keystead.sock"; }

private:
    // Why no tree can be made in `place`; nothing when one can.
    static std::string unfitness(const std::filesystem::path &place)
    {
        std::error_code error;
        const std::filesystem::path canonical = std::filesystem::canonical(place, error);
        if (error)
            return place.string() + " cannot be reached";
        // The socket's path must fit a unix socket address, which a deep build folder may not.
        const auto longestSocket = canonical / "brevanta-test-XXXXXX" / "run" / "keystead.sock";
        if (longestSocket.string().size() >= sizeof(sockaddr_un::sun_path))
            return "the socket path under " + canonical.string() + " is too long for a unix socket";
        // The dispatch tests run the copy of keystead.
        struct statvfs mounted {};
        if (::statvfs(canonical.c_str(), &mounted) != 0 || (mounted.f_flag & ST_NOEXEC) != 0)
            return canonical.string() + " cannot run programs";
        for (auto step = canonical; step != step.root_path(); step = step.parent_path()) {
            try {
                rootFile(step, true);
            } catch (const std::exception &) {
                return step.string() + " is not root's alone";
            }
            // The owner reaches its socket through every folder above it.
            struct stat info {};
            if (::stat(step.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
                return step.string() + " is closed to other users";
        }
        return {};
    }

    explicit RootTree(const std::filesystem::path &parent) : m_temp(parent)
    {
        namespace fs = std::filesystem;
        fs::permissions(path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                    | fs::perms::others_read | fs::perms::others_exec);
        Provision(state(), "desk", "office");
        fs::create_directory(path() / "bin", path());
        fs::copy_file(KEYSTEAD_BINARY, executable());
        fs::permissions(executable(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                          | fs::perms::others_read | fs::perms::others_exec);
        fs::create_directory(path() / "run", path());
    }

    brevanta::test::TempDir m_temp;
};

} // namespace keystead::test
