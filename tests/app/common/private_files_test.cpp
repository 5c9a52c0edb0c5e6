/*
 * Exercises the writing, creating and reading of files and the making of directories against a
 * real file system, in the fixture's temporary directory. The writers take a target path, the
 * bytes and a suffix; target plus suffix names the sibling that holds the new content before it
 * takes the target's place. The tests therefore look at the target's content and mode and at what
 * is left of the sibling. Refusals arrive as a FileFailure, whose kind failureKind extracts for
 * comparison.
 */
#include "app/common/private_files.h"
#include "tests/support/files.h"
#include "tests/support/refused_syscalls.h"
#include "tests/support/temp_dir.h"
#include "tests/support/without_permission_override.h"

#include <gtest/gtest.h>

#include <QString>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brevanta {
namespace {

namespace fs = std::filesystem;

QString q(const fs::path &path)
{
    return QString::fromStdString(path.string());
}

using test::modeOf;
using test::readText;
using test::writeText;

// Turns the FileFailure of an action into a value that EXPECT_EQ can compare. An action that
// throws nothing is already marked as failed by ADD_FAILURE, so the System returned then cannot
// make a test expecting System pass. Exceptions of another type go through to the test framework.
FileFailure::Kind failureKind(const std::function<void()> &action)
{
    try {
        action();
    } catch (const FileFailure &failure) {
        // Refusals tested through this helper must carry a text as well as the right kind.
        EXPECT_FALSE(failure.message().isEmpty());
        return failure.kind();
    }
    ADD_FAILURE() << "no FileFailure";
    return FileFailure::Kind::System;
}

using test::WithoutPermissionOverride;

class PrivateFiles : public testing::Test
{
protected:
    test::TempDir dir;
};

TEST_F(PrivateFiles, WritesThroughAPrivateSibling)
{
    const fs::path target = dir / "state.json";
    writeText(target, "old");
    // A mode other than 0600 beforehand makes the check below meaningful: bytes written into the
    // old file without a chmod would leave it at 0644.
    fs::permissions(target, fs::perms(0644));

    writePrivateFile(q(target), std::string("{\"schema\":1}"), QStringLiteral(".tmp"));

    EXPECT_EQ(readText(target), "{\"schema\":1}");
    EXPECT_EQ(modeOf(target), mode_t(0600));
    EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
}

TEST_F(PrivateFiles, IsPrivateWhateverTheUmask)
{
    // A umask of 0 strips no bits, so the 0600 found afterwards has to come from the writer
    // itself. The umask belongs to the whole process, hence it is put back before the assertion.
    const mode_t previous = ::umask(0);
    writePrivateFile(q(dir / "a"), QByteArray("x"), QStringLiteral(".new"));
    ::umask(previous);
    EXPECT_EQ(modeOf(dir / "a"), mode_t(0600));
}

TEST_F(PrivateFiles, RefusesASymbolicLinkAtTheTarget)
{
    const fs::path elsewhere = dir / "elsewhere";
    writeText(elsewhere, "keep");
    fs::create_symlink(elsewhere, dir / "link.json");

    EXPECT_EQ(failureKind([&] { writePrivateFile(q(dir / "link.json"), QByteArray("new"), QStringLiteral(".tmp")); }),
              FileFailure::Kind::SymbolicLink);
    // Both ends of the link have to survive: a rename would replace the link, and following it
    // would overwrite elsewhere.
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(readText(elsewhere), "keep");
    EXPECT_FALSE(fs::exists(dir / "link.json.tmp"));
}

TEST_F(PrivateFiles, LeavesAnExistingSiblingAloneAndFails)
{
    writeText(dir / "state.json", "current");
    writeText(dir / "state.json.new", "left by a crash");

    // A private write treats an occupied sibling name as a failure, unlike writeStateFile, which
    // gets past a leftover.
    EXPECT_EQ(failureKind([&] { writePrivateFile(q(dir / "state.json"), QByteArray("next"), QStringLiteral(".new")); }),
              FileFailure::Kind::System);
    EXPECT_EQ(readText(dir / "state.json"), "current");
    EXPECT_EQ(readText(dir / "state.json.new"), "left by a crash");
}

TEST_F(PrivateFiles, DoesNotFollowASymbolicLinkAtTheSibling)
{
    writeText(dir / "victim", "keep");
    // The link makes the sibling's name lead to victim, so an open that follows links would put x
    // there.
    fs::create_symlink(dir / "victim", dir / "state.json.tmp");

    EXPECT_THROW(writePrivateFile(q(dir / "state.json"), QByteArray("x"), QStringLiteral(".tmp")), FileFailure);
    EXPECT_EQ(readText(dir / "victim"), "keep");
}

TEST_F(PrivateFiles, RemovesItsSiblingWhenTheRenameFails)
{
    // A regular file cannot be renamed over a directory, which makes the final step fail with the
    // sibling already written.
    fs::create_directories(dir / "busy" / "inside");

    EXPECT_EQ(failureKind([&] { writePrivateFile(q(dir / "busy"), QByteArray("x"), QStringLiteral(".part")); }),
              FileFailure::Kind::System);
    EXPECT_FALSE(fs::exists(dir / "busy.part"));
    EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));
}

TEST_F(PrivateFiles, LeavesNothingInAReadOnlyDirectory)
{
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    writeText(locked / "state.json", "current");
    // 0500 still lets the owner list and read, but no entry can be added, so the sibling cannot be
    // made.
    fs::permissions(locked, fs::perms(0500));
    {
        // A privileged process may write into a 0500 directory regardless of its mode, which would
        // spoil the case; the guard covers the write and ends with this block.
        WithoutPermissionOverride asOrdinaryUser;
        EXPECT_EQ(failureKind([&] { writePrivateFile(q(locked / "state.json"), QByteArray("x"), QStringLiteral(".tmp")); }),
                  FileFailure::Kind::System);
    }
    fs::permissions(locked, fs::perms(0700));
    EXPECT_EQ(readText(locked / "state.json"), "current");
    // One entry means state.json is alone; a leftover under whatever name would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
}

TEST_F(PrivateFiles, WritesAStateFileWithTheDefaultModeOverALeftoverSibling)
{
    writeText(dir / "node-turn.json", "old");
    writeText(dir / "node-turn.json.tmp", "left by a crash");
    // State files follow the umask: 0666 without the bits of 022 is 0644. Setting it here keeps
    // the expected mode independent of the environment.
    const mode_t previous = ::umask(022);
    writeStateFile(q(dir / "node-turn.json"), QByteArray("new"), QStringLiteral(".tmp"));
    ::umask(previous);

    EXPECT_EQ(readText(dir / "node-turn.json"), "new");
    EXPECT_EQ(modeOf(dir / "node-turn.json"), mode_t(0644));
    EXPECT_FALSE(fs::exists(dir / "node-turn.json.tmp"));
}

TEST_F(PrivateFiles, StateFileRefusesLinksAtTheTargetAndLeavesALinkedSiblingsTargetAlone)
{
    writeText(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", dir / "link.json");
    // Here the sibling is the link, not the target, so the write goes ahead: the leftover link
    // gives way and victim behind it keeps its text.
    fs::create_symlink(dir / "victim", dir / "state.json.tmp");

    EXPECT_EQ(failureKind([&] { writeStateFile(q(dir / "link.json"), QByteArray("x"), QStringLiteral(".tmp")); }),
              FileFailure::Kind::SymbolicLink);
    writeStateFile(q(dir / "state.json"), QByteArray("x"), QStringLiteral(".tmp"));

    EXPECT_EQ(readText(dir / "victim"), "keep");
    EXPECT_EQ(readText(dir / "state.json"), "x");
    // Renaming the leftover link into place would have made state.json a link to victim.
    EXPECT_FALSE(fs::is_symlink(dir / "state.json"));
}

TEST_F(PrivateFiles, CreatesAStateFileOnlyWhereNothingIsAndLeavesNoSibling)
{
    writeText(dir / "journal.json.new", "left by a crash");
    // True says that this call made the file; a taken name gives false and no FileFailure.
    EXPECT_TRUE(createStateFile(q(dir / "journal.json"), QByteArray("first"), QStringLiteral(".new")));
    EXPECT_EQ(readText(dir / "journal.json"), "first");
    EXPECT_FALSE(fs::exists(dir / "journal.json.new"));

    // Something already there, a file or a link, is left as it is.
    EXPECT_FALSE(createStateFile(q(dir / "journal.json"), QByteArray("second"), QStringLiteral(".new")));
    EXPECT_EQ(readText(dir / "journal.json"), "first");
    writeText(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", dir / "link.json");
    EXPECT_FALSE(createStateFile(q(dir / "link.json"), QByteArray("x"), QStringLiteral(".new")));
    // Nothing is behind this link, yet its name is taken. Creating through it would bring missing
    // into being.
    fs::create_symlink(dir / "missing", dir / "dangling.json");
    EXPECT_FALSE(createStateFile(q(dir / "dangling.json"), QByteArray("x"), QStringLiteral(".new")));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(readText(dir / "victim"), "keep");
    // The four are journal.json, victim, link.json and dangling.json; a forgotten .new sibling
    // would be a fifth.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

// Where the file system makes no hard links (FAT, some FUSE mounts) the file is still made whole
// from its sibling, and never over what is there; a link refused for another reason fails.
TEST_F(PrivateFiles, CreatesAStateFileWhereTheFileSystemMakesNoHardLinks)
{
    // Refuses link and linkat alike, since a hard link can be made through either call.
    const auto refusingLinks = [](int error) {
        return std::vector<test::RefusedSyscall>{{SYS_link, error}, {SYS_linkat, error}};
    };
    std::vector<test::RefusedSyscall> neitherLinksNorNoReplace = refusingLinks(EPERM);
    // EINVAL is what renameat2 gives where the file system does not support its flags, so this
    // case leaves neither a hard link nor a no-replace rename to rely on.
    neitherLinksNorNoReplace.push_back({SYS_renameat2, EINVAL});
    const struct
    {
        const char *name;
        std::vector<test::RefusedSyscall> refused;
    } cases[] = {
        {"links-not-permitted", refusingLinks(EPERM)},
        {"links-not-supported", refusingLinks(EOPNOTSUPP)},
        {"links-across-devices", refusingLinks(EXDEV)},
        {"no-rename-without-replacing", neitherLinksNorNoReplace},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir / (std::string(c.name) + ".json");
        const fs::path sibling = dir / (std::string(c.name) + ".json.new");
        writeText(sibling, "left by a crash");
        // Both start as the opposite of what is expected, so a body that did not run cannot pass.
        bool made = false;
        bool madeAgain = true;
        ASSERT_TRUE(test::runWithRefusedSyscalls(c.refused, [&] {
            made = createStateFile(q(target), QByteArray("first"), QStringLiteral(".new"));
            madeAgain = createStateFile(q(target), QByteArray("second"), QStringLiteral(".new"));
        }));
        EXPECT_TRUE(made);
        EXPECT_FALSE(madeAgain);
        EXPECT_EQ(readText(target), "first");
        EXPECT_FALSE(fs::exists(sibling));
    }

    const fs::path refused = dir / "refused.json";
    FileFailure::Kind kind{};
    // EACCES reports a denied permission, not a missing ability, so the call must fail instead of
    // finding another way, and leave neither target nor sibling.
    ASSERT_TRUE(test::runWithRefusedSyscalls(refusingLinks(EACCES), [&] {
        kind = failureKind([&] { createStateFile(q(refused), QByteArray("x"), QStringLiteral(".new")); });
    }));
    EXPECT_EQ(kind, FileFailure::Kind::System);
    EXPECT_FALSE(fs::exists(refused));
    EXPECT_FALSE(fs::exists(dir / "refused.json.new"));
}

TEST_F(PrivateFiles, MakesDirectoriesPrivate)
{
    const fs::path nested = dir / "data" / "profile";
    // The parent data is missing too, so the call has to make it on the way to profile.
    makePrivateDirectory(q(nested));
    EXPECT_EQ(modeOf(nested), mode_t(0700));

    fs::create_directory(dir / "open");
    fs::permissions(dir / "open", fs::perms(0755));
    // An existing directory is accepted and tightened from 0755 to 0700.
    makePrivateDirectory(q(dir / "open"));
    EXPECT_EQ(modeOf(dir / "open"), mode_t(0700));
}

TEST_F(PrivateFiles, RefusesALinkOrAFileWhereADirectoryShouldBe)
{
    fs::create_directory(dir / "real");
    // With 0755 behind the link, a chmod that followed it would show up as 0700 below.
    fs::permissions(dir / "real", fs::perms(0755));
    fs::create_directory_symlink(dir / "real", dir / "link");
    writeText(dir / "file", "");

    EXPECT_EQ(failureKind([&] { makePrivateDirectory(q(dir / "link")); }), FileFailure::Kind::SymbolicLink);
    EXPECT_EQ(modeOf(dir / "real"), mode_t(0755));
    EXPECT_EQ(failureKind([&] { makePrivateDirectory(q(dir / "file")); }), FileFailure::Kind::WrongType);
}

TEST_F(PrivateFiles, ALinkToNothingStillCountsAsSomethingThere)
{
    fs::create_symlink(dir / "missing", dir / "dangling");
    // A check that follows links would call dangling absent; pathExists goes by the entry itself.
    EXPECT_TRUE(pathExists(q(dir / "dangling")));
    EXPECT_TRUE(pathExists(q(dir.path())));
    EXPECT_FALSE(pathExists(q(dir / "missing")));
}

TEST_F(PrivateFiles, ReadsARegularFileWithinItsLimit)
{
    writeText(dir / "f", "12345");
    // The limit is inclusive: five bytes fit into 5, while 4 gives TooLarge and no shortened
    // content.
    EXPECT_EQ(readRegularFile(q(dir / "f"), 5), QByteArray("12345"));
    EXPECT_EQ(failureKind([&] { readRegularFile(q(dir / "f"), 4); }), FileFailure::Kind::TooLarge);
}

TEST_F(PrivateFiles, RefusesToReadAnythingButARegularFile)
{
    writeText(dir / "target", "secret");
    fs::create_symlink(dir / "target", dir / "link");
    // A plain open of a fifo for reading blocks until a writer comes, so a careless reader would
    // hang here instead of reporting WrongType.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(failureKind([&] { readRegularFile(q(dir / "link"), 100); }), FileFailure::Kind::SymbolicLink);
    EXPECT_EQ(failureKind([&] { readRegularFile(q(dir.path()), 100); }), FileFailure::Kind::WrongType);
    EXPECT_EQ(failureKind([&] { readRegularFile(q(dir / "fifo"), 100); }), FileFailure::Kind::WrongType);
    EXPECT_EQ(failureKind([&] { readRegularFile(q(dir / "missing"), 100); }), FileFailure::Kind::Missing);
}

TEST_F(PrivateFiles, ReadsAFileLargerThanOneBuffer)
{
    writeText(dir / "f", std::string(70000, 'x'));
    // The limit counts the whole file, not a single read: one byte too few refuses all 70000.
    EXPECT_EQ(failureKind([&] { readRegularFile(q(dir / "f"), 69999); }), FileFailure::Kind::TooLarge);
    EXPECT_EQ(readRegularFile(q(dir / "f"), 70000).size(), 70000);
}

} // namespace
} // namespace brevanta
