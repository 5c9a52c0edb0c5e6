#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "security/broker/protected_mode.h"
#include "security/broker/unix_socket.h"
#include "tests/security/broker/root_tree.h"
#include "tests/support/code_of.h"
#include "tests/support/files.h"
#include "tests/support/socket_client.h"

namespace keystead {
namespace {

namespace fs = std::filesystem;
using brevanta::test::modeOf;
using test::kOtherUid;
using test::kOwnerUid;
using test::RootTree;
using test::TextOf;

#define ROOT_TREE_OR_SKIP(tree)                                                                                       \
    std::string whyNot;                                                                                              \
    const auto tree = RootTree::Make(whyNot);                                                                        \
    if (!tree)                                                                                                       \
        GTEST_SKIP() << whyNot;

void chown(const fs::path &path, uid_t uid)
{
    ASSERT_EQ(::lchown(path.c_str(), uid, static_cast<gid_t>(-1)), 0) << path;
}

TEST(ProtectedMode, TakesAPathForRootsOnlyWhenNobodyElseMayChangeIt)
{
    ROOT_TREE_OR_SKIP(tree);
    const fs::path dir = tree->path() / "dir", file = tree->path() / "file";
    const struct
    {
        std::function<void()> arrange;
        fs::path path;
        bool directory;
        std::string expected;
    } cases[] = {
        {[] {}, tree->path(), true, "ok"},
        {[&] { brevanta::test::writeText(file, ""); ::chmod(file.c_str(), 0644); }, file, false, "ok"},
        {[] {}, file, true, "root-owned immutable path required"},
        {[] {}, tree->path(), false, "root-owned immutable path required"},
        {[&] { fs::create_directory(dir); ::chmod(dir.c_str(), 0775); }, dir, true,
         "root-owned immutable path required"},
        {[&] { ::chmod(dir.c_str(), 0757); }, dir, true, "root-owned immutable path required"},
        {[&] { ::chmod(dir.c_str(), 0755); chown(dir, kOwnerUid); }, dir, true,
         "root-owned immutable path required"},
        {[&] { fs::create_directory_symlink(tree->path(), tree->path() / "link"); }, tree->path() / "link", true,
         "root-owned immutable path required"},
    };
    for (const auto &c : cases) {
        c.arrange();
        EXPECT_EQ(TextOf([&] { rootFile(c.path, c.directory); }), c.expected) << c.path;
    }
    EXPECT_THROW(rootFile(tree->path() / "missing", true), std::system_error);
}

TEST(ProtectedMode, ValidatesTheBoundaryBeforeAnyStateIsRead)
{
    const struct
    {
        std::function<void(const RootTree &)> arrange;
        std::function<fs::path(const RootTree &)> directory;
        std::string expected;
    } cases[] = {
        {[](const RootTree &) {}, &RootTree::state, "ok"},
        {[](const RootTree &) {}, [](const RootTree &t) { return fs::path(t.state().string() + "/"); },
         "absolute path required"},
        {[](const RootTree &) {}, [](const RootTree &t) { return t.path() / "." / "state"; },
         "absolute path required"},
        {[](const RootTree &t) { fs::create_directory_symlink(t.state(), t.path() / "link"); },
         [](const RootTree &t) { return t.path() / "link"; }, "canonical path required"},
        {[](const RootTree &t) { ::chmod(t.path().c_str(), 0775); }, &RootTree::state,
         "root-owned immutable path required"},
        {[](const RootTree &t) { chown(t.path(), kOwnerUid); }, &RootTree::state,
         "root-owned immutable path required"},
        {[](const RootTree &t) { ::chmod(t.state().c_str(), 0750); }, &RootTree::state,
         "private protected state required"},
        {[](const RootTree &t) { ::chmod((t.state() / "policy.json").c_str(), 0640); }, &RootTree::state,
         "private protected files required"},
        {[](const RootTree &t) { chown(t.state() / "policy.json", kOwnerUid); }, &RootTree::state,
         "root-owned immutable path required"},
        {[](const RootTree &t) { brevanta::test::writeText(t.state() / "session-origin.json", "{}"); },
         &RootTree::state, "private protected files required"},
        {[](const RootTree &t) { ::chmod(t.executable().c_str(), 0775); }, &RootTree::state,
         "root-owned immutable path required"},
    };
    for (const auto &c : cases) {
        ROOT_TREE_OR_SKIP(tree);
        c.arrange(*tree);
        EXPECT_EQ(TextOf([&] { ValidateProtected(c.directory(*tree), tree->executable()); }), c.expected)
            << c.directory(*tree);
    }
}

TEST(ProtectedMode, ListensInARootFolderOnASocketOfItsOwner)
{
    ROOT_TREE_OR_SKIP(tree);
    const fs::path socket = tree->socket();
    auto listener = ListenProtected(socket, kOwnerUid);
    struct stat info {};
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOwnerUid);
    EXPECT_EQ(info.st_gid, 0u) << "the group stays";
    EXPECT_EQ(modeOf(socket), 0600u);
    EXPECT_EQ(TextOf([&] { ListenProtected(socket, kOwnerUid); }), "socket already active");
    listener->close();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));

    {
        // The socket of its owner that nobody listens on any more is replaced.
        const posix::FileHandle stale = unix_socket::Listen(socket);
        chown(socket, kOwnerUid);
    }
    EXPECT_NO_THROW(ListenProtected(socket, kOwnerUid));
}

TEST(ProtectedMode, RefusesASocketPlaceThatIsNotItsOwn)
{
    ROOT_TREE_OR_SKIP(tree);
    const fs::path socket = tree->socket();
    EXPECT_EQ(TextOf([&] { ListenProtected(socket, 0); }), "invalid protected socket owner");
    EXPECT_EQ(TextOf([&] { ListenProtected("run/keystead.sock", kOwnerUid); }), "invalid protected socket owner");

    // Even the owner's own file there is no stale socket to replace.
    brevanta::test::writeText(socket, "a file");
    chown(socket, kOwnerUid);
    EXPECT_EQ(TextOf([&] { ListenProtected(socket, kOwnerUid); }), "unsafe existing protected socket");
    EXPECT_EQ(brevanta::test::readText(socket), "a file");
    fs::remove(socket);
    {
        const posix::FileHandle otherUsers = unix_socket::Listen(socket);
        chown(socket, kOtherUid);
    }
    EXPECT_EQ(TextOf([&] { ListenProtected(socket, kOwnerUid); }), "unsafe existing protected socket");
    EXPECT_TRUE(fs::exists(fs::symlink_status(socket)));

    EXPECT_EQ(TextOf([&] { ListenProtected(tree->path() / "run" / ".." / "run" / "keystead.sock", kOwnerUid); }),
              "canonical socket directory required");
    fs::create_directory_symlink(tree->path() / "run", tree->path() / "link");
    EXPECT_EQ(TextOf([&] { ListenProtected(tree->path() / "link" / "keystead.sock", kOwnerUid); }),
              "root-owned immutable path required");
    ::chmod((tree->path() / "run").c_str(), 0775);
    EXPECT_EQ(TextOf([&] { ListenProtected(socket, kOwnerUid); }), "root-owned immutable path required");
}

TEST(ProtectedMode, RefusesToRunForAnyUserButRoot)
{
    ROOT_TREE_OR_SKIP(tree);
    const struct
    {
        const char *name;
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {"validate", [&] { ValidateProtected(tree->state(), tree->executable()); },
         "protected mode requires system service"},
        {"listen", [&] { ListenProtected(tree->socket(), kOwnerUid); }, "invalid protected socket owner"},
    };
    for (const auto &c : cases) {
        // In a child that gives root up for good, so the test itself stays root.
        EXPECT_EXIT(
            {
                if (::setresuid(kOwnerUid, kOwnerUid, kOwnerUid) != 0)
                    std::_Exit(2);
                std::_Exit(TextOf(c.call) == c.expected ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.name;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree->socket())));
}

} // namespace
} // namespace keystead
