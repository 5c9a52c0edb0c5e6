#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include <gtest/gtest.h>

#include "security/posix_file.h"
#include "tests/support/temp_dir.h"

namespace keystead::posix {
namespace {

namespace fs = std::filesystem;

int errnoOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::system_error &error) {
        return error.code().value();
    }
    return 0;
}

TEST(PosixFile, CreatesExclusivelyWithTheExactMode)
{
    brevanta::test::TempDir dir;
    const mode_t previous = umask(0277);
    FileHandle file = CreateExclusive(dir / "state.json.new", 0600);
    umask(previous);
    EXPECT_EQ(StatNoFollow(dir / "state.json.new")->st_mode & 07777, 0600u);
    file.close();

    EXPECT_EQ(errnoOf([&] { CreateExclusive(dir / "state.json.new"); }), EEXIST) << "a leftover blocks the write";
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_EQ(errnoOf([&] { CreateExclusive(dir / "link"); }), EEXIST);
    EXPECT_FALSE(fs::exists(dir / "target")) << "nothing is created behind a link";
}

TEST(PosixFile, FollowsNoSymbolicLink)
{
    brevanta::test::TempDir dir;
    CreateExclusive(dir / "file").close();
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_directory_symlink(dir.path(), dir / "dirlink");
    EXPECT_EQ(errnoOf([&] { OpenNoFollow(dir / "link", O_RDONLY); }), ELOOP);
    EXPECT_NE(errnoOf([&] { SyncDirectory(dir / "dirlink"); }), 0);
    EXPECT_TRUE(S_ISLNK(StatNoFollow(dir / "link")->st_mode));
    EXPECT_FALSE(StatNoFollow(dir / "missing").has_value());
}

TEST(PosixFile, MakesFoldersOnlyWhereNoFileStands)
{
    brevanta::test::TempDir dir;
    CreateDirectories(dir / "a" / "b");
    CreateDirectories(dir / "a" / "b");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b")) << "a folder that is there already is kept";
    CreateExclusive(dir / "file").close();
    EXPECT_EQ(errnoOf([&] { CreateDirectories(dir / "file" / "sub"); }), ENOTDIR);
}

TEST(PosixFile, LocksAgainstEveryOtherOpenFile)
{
    brevanta::test::TempDir dir;
    FileHandle first = CreateExclusive(dir / "state.lock");
    FileHandle second = OpenNoFollow(dir / "state.lock", O_RDWR);
    EXPECT_TRUE(TryLockExclusive(first.fd()));
    EXPECT_FALSE(TryLockExclusive(second.fd()));
    Unlock(first.fd());
    EXPECT_TRUE(TryLockExclusive(second.fd()));
}

} // namespace
} // namespace keystead::posix
