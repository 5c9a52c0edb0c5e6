/*
 * Checks how the start flags, the data path and the support directory follow from the arguments
 * and the environment. Each environment is built in its test, so the variables of the real one
 * play no part. The support directory tests work in a temporary directory because the lookup
 * creates folders on disk.
 */
#include "app/shell/desktop_entry.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;

TEST(StartupFlags, CountOnlyExactArgumentsInAnyOrder)
{
    const StartupFlags all = StartupFlags::read({"--remote-ui", "x", "--documents", "--background-node", "--messaging-settings"});
    EXPECT_TRUE(all.background && all.remote && all.documents && all.messagingSettings);

    // Each near miss fails in its own way: an added value, a single dash, another letter case, no
    // dashes.
    const StartupFlags none = StartupFlags::read({"--background-node=1", "-remote-ui", "--Documents", "messaging-settings"});
    EXPECT_FALSE(none.background || none.remote || none.documents || none.messagingSettings);
}

// Documents and messaging settings override the background flag here; the remote flag does not.
TEST(StartupFlags, OnlyTheBackgroundNodeRunsWithoutADisplay)
{
    EXPECT_TRUE(StartupFlags::read({"--background-node"}).headless());
    EXPECT_TRUE(StartupFlags::read({"--background-node", "--remote-ui"}).headless());
    EXPECT_FALSE(StartupFlags::read({"--background-node", "--documents"}).headless());
    EXPECT_FALSE(StartupFlags::read({"--background-node", "--messaging-settings"}).headless());
    EXPECT_FALSE(StartupFlags::read({}).headless());
}

TEST(DesktopDataPath, TakesTheVariableUnlessItIsEmpty)
{
    QProcessEnvironment environment;
    EXPECT_EQ(desktopDataPath("/support", environment), "/support");
    environment.insert("KELVARO_DATA_DIR", "");
    EXPECT_EQ(desktopDataPath("/support", environment), "/support");
    // A relative path comes back as given, without being made absolute.
    environment.insert("KELVARO_DATA_DIR", "relative/data");
    EXPECT_EQ(desktopDataPath("/support", environment), "relative/data");
}

TEST(ApplicationSupportDirectory, LiesUnderTheDataHomeAndIsCreated)
{
    test::TempDir dir;
    QProcessEnvironment environment;
    environment.insert("HOME", qpath(dir.path()));
    EXPECT_EQ(applicationSupportDirectory(environment, "brevanta"), qpath(dir / ".local/share/org.orvendal.kelvaro"));
    EXPECT_TRUE(fs::is_directory(dir / ".local/share/org.orvendal.kelvaro"));

    environment.insert("XDG_DATA_HOME", qpath(dir / "xdg"));
    EXPECT_EQ(applicationSupportDirectory(environment, "brevanta"), qpath(dir / "xdg/org.orvendal.kelvaro"));
    // An empty XDG_DATA_HOME counts as unset, so the path falls back to .local/share under HOME.
    environment.insert("XDG_DATA_HOME", "");
    EXPECT_EQ(applicationSupportDirectory(environment, "brevanta"), qpath(dir / ".local/share/org.orvendal.kelvaro"));
}

// The directory named after the executable is used, and no other created, while it alone exists.
// Once org.orvendal.kelvaro exists beside it, that one wins.
TEST(ApplicationSupportDirectory, KeepsAnOlderDirectoryNamedAfterTheExecutable)
{
    test::TempDir dir;
    QProcessEnvironment environment;
    environment.insert("XDG_DATA_HOME", qpath(dir.path()));
    fs::create_directory(dir / "brevanta");
    EXPECT_EQ(applicationSupportDirectory(environment, "brevanta"), qpath(dir / "brevanta"));
    EXPECT_FALSE(fs::exists(dir / "org.orvendal.kelvaro"));

    fs::create_directory(dir / "org.orvendal.kelvaro");
    EXPECT_EQ(applicationSupportDirectory(environment, "brevanta"), qpath(dir / "org.orvendal.kelvaro"));
}

} // namespace
} // namespace brevanta
