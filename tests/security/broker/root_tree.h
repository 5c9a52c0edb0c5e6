#pragma once

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "security/broker/protected_mode.h"
#include "security/broker/provision.h"
#include "tests/support/temp_dir.h"

// What protected mode needs around it, made beside the built keystead (the system temp folder
// is writable by all): a folder only root may change, holding the broker state in "state", a copy
// of keystead in "bin" and the socket folder "run". It can exist only when the test runs as
// root and every folder above it is root's alone; `Make` says why not otherwise.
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
        const auto parent = std::filesystem::path(KEYSTEAD_BINARY).parent_path() / "protected-tests";
        // The socket's path must fit a unix socket address, which a deep build folder may not.
        const auto longestSocket = parent / "brevanta-test-XXXXXX" / "run" / "keystead.sock";
        if (longestSocket.string().size() >= sizeof(sockaddr_un::sun_path)) {
            whyNot = "the socket path under " + parent.string() + " is too long for a unix socket";
            return nullptr;
        }
        auto tree = std::unique_ptr<RootTree>(new RootTree(parent));
        try {
            for (auto step = tree->path(); step != step.root_path(); step = step.parent_path())
                rootFile(step, true);
        } catch (const std::exception &) {
            whyNot = "a folder above " + tree->path().string() + " is not root's alone";
            return nullptr;
        }
        return tree;
    }

    const std::filesystem::path &path() const { return m_temp.path(); }
    std::filesystem::path state() const { return path() / "state"; }
    std::filesystem::path executable() const { return path() / "bin" / "keystead"; }
    std::filesystem::path socket() const { return path() / "run" / "keystead.sock"; }

private:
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
