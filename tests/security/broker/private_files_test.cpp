#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "security/broker/private_files.h"
#include "security/broker/session_origin.h"
#include "tests/support/code_of.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace keystead {
namespace {

namespace fs = std::filesystem;
using test::TextOf;
using brevanta::test::modeOf;
using brevanta::test::readText;
using brevanta::test::TempDir;
using brevanta::test::writeText;


TEST(PrivateFiles, WritesJsonAtomicallyAndPrivately)
{
    TempDir dir;
    const mode_t previous = ::umask(0);
    privateJSON(dir / "origin.json", SessionOrigin{"https://a.example/"});
    ::umask(previous);
    EXPECT_EQ(readText(dir / "origin.json"), R"({"audience":"https://a.example/"})");
    EXPECT_EQ(modeOf(dir / "origin.json"), 0600u);

    privateJSON(dir / "origin.json", SessionOrigin{"https://b.example/"});
    EXPECT_EQ(readText(dir / "origin.json"), R"({"audience":"https://b.example/"})");
    EXPECT_FALSE(fs::exists(dir / "origin.json.new"));
}

TEST(PrivateFiles, NeverWritesThroughALinkOrALeftoverSibling)
{
    TempDir dir;
    writeText(dir / "elsewhere", "keep");
    fs::create_symlink(dir / "elsewhere", dir / "origin.json");
    EXPECT_EQ(TextOf([&] { privateJSON(dir / "origin.json", SessionOrigin{"x"}); }),
              "private_regular_file_required");
    EXPECT_EQ(readText(dir / "elsewhere"), "keep");

    writeText(dir / "state.json", "old");
    writeText(dir / "state.json.new", "");
    EXPECT_NE(TextOf([&] { privateJSON(dir / "state.json", SessionOrigin{"x"}); }), "ok");
    EXPECT_EQ(readText(dir / "state.json"), "old") << "the old file stays valid";
}

TEST(PrivateFiles, ASiblingPlacedOntoAFolderFailsAndLeavesTheFolder)
{
    TempDir dir;
    fs::create_directory(dir / "state.json");
    writeText(dir / "state.json" / "inside", "keep");

    EXPECT_EQ(TextOf([&] { placeSibling(dir / "state.json", AsBytes(std::string_view("{}"))); }),
              std::system_error(EISDIR, std::generic_category(), "rename").what());
    EXPECT_EQ(readText(dir / "state.json" / "inside"), "keep");
}

TEST(PrivateFiles, ReadsOnlyPrivateRegularFilesWithinTheLimit)
{
    TempDir dir;
    writeText(dir / "origin.json", R"({"audience":"https://a.example/"})");
    fs::permissions(dir / "origin.json", fs::perms::owner_read | fs::perms::owner_write);
    SessionOrigin origin;
    readPrivate(dir / "origin.json", origin);
    EXPECT_EQ(origin.audience, "https://a.example/");

    fs::permissions(dir / "origin.json", fs::perms::group_read, fs::perm_options::add);
    EXPECT_EQ(TextOf([&] { readPrivate(dir / "origin.json", origin); }), "private_file_required");

    fs::create_symlink(dir / "origin.json", dir / "link.json");
    EXPECT_EQ(TextOf([&] { readPrivate(dir / "link.json", origin); }), "private_file_required");
    fs::create_directory(dir / "folder.json");
    EXPECT_EQ(TextOf([&] { readPrivate(dir / "folder.json", origin); }), "private_file_required");

    writeText(dir / "large.json", std::string(kMaxJsonBytes + 1, ' '));
    fs::permissions(dir / "large.json", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(TextOf([&] { readPrivate(dir / "large.json", origin); }), "private_file_required");

    writeText(dir / "other.json", R"({"audience":"x","more":1})");
    fs::permissions(dir / "other.json", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(TextOf([&] { readPrivate(dir / "other.json", origin); }), "invalid_schema");
    EXPECT_NE(TextOf([&] { readPrivate(dir / "missing.json", origin); }), "ok");

    // A private file that says it is empty and holds more, as one still growing after it was examined does.
    EXPECT_EQ(TextOf([] { readPrivateBytes("/proc/self/environ", 1, "grown"); }), "grown");
}

} // namespace
} // namespace keystead
