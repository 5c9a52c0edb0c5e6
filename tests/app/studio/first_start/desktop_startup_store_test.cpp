/*
 * Checks how the desktop's first-run choice is saved, read back and refused, and how the first
 * input permissions are written, against real files in a temporary directory. Two C library calls,
 * fsync and fchmod, are defined here again, so a test can make them fail or look at the directory
 * just before a sync; with no switch set they pass on to the library's own. The switches belong to
 * the whole process, so a test that sets one clears it before it goes on to ordinary calls. The
 * fixture hands out a new store for each call, so successive calls share what is on disk and not
 * an object.
 */
#include "app/studio/first_start/desktop_startup_store.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

// Set while a test needs every fchmod of this process to fail, which nothing else can make happen
// for the root user the tests may run as.
std::atomic<bool> refuseModeChanges{false};
// Set while every fsync of this process is to fail, as on a full or failing disk.
std::atomic<bool> refuseSyncs{false};
// Run at each fsync while set: it sees what a crash before those bytes reach the disk would leave.
std::function<void()> beforeSync;

} // namespace

// The dynamic linker finds a definition in the executable before the C library's, so a sync asked
// for by the store lands here. The hook runs ahead of the refusal, so it would see a sync that is
// about to fail as well.
extern "C" int fsync(int fd)
{
    // Unlike the two flags this is a plain function object, so it may be set or cleared only while
    // no other thread can be syncing.
    if (beforeSync)
        beforeSync();
    if (refuseSyncs) {
        errno = EIO;
        return -1;
    }
    using Call = int (*)(int);
    // RTLD_NEXT looks for the name past this object; calling fsync by name would come straight
    // back here and recurse without end. The static keeps the address after the first lookup.
    static const auto original = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "fsync"));
    return original(fd);
}

// The noexcept repeats the exception specification of glibc's own declaration, which a
// redeclaration has to match; fsync is declared without one there.
extern "C" int fchmod(int fd, mode_t mode) noexcept
{
    if (refuseModeChanges) {
        errno = EPERM;
        return -1;
    }
    using Call = int (*)(int, mode_t);
    static const auto original = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "fchmod"));
    return original(fd, mode);
}

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::failureMessage;
using test::qpath;
using test::readText;
using test::writeText;

class DesktopStartupStoreTest : public testing::Test
{
protected:
    fs::path settings() const { return dir / "desktop-startup.json"; }
    // Made anew for each call, much as each start of the program would make its own.
    DesktopStartupStore store() const { return DesktopStartupStore(qpath(dir.path())); }

    test::TempDir dir;
};

TEST_F(DesktopStartupStoreTest, SavesTheChoiceAsItsExactPrivateBytes)
{
    // The first argument picks the mode and the activation state together: false gives "assistant"
    // with activation still open, and the second argument is then kept as the full access.
    store().save(DesktopStartupChoice::fromFirstRun(false, true));

    EXPECT_EQ(readText(settings()),
              R"({"schema":1,"language":"ru","mode":"assistant","activation_complete":false,"full_access":true})");
    EXPECT_EQ(test::modeOf(settings()), 0600u);
    EXPECT_FALSE(fs::exists(dir / "desktop-startup.json.new"));
    // The braces hold the fields in the order control mode, activation complete, full access.
    EXPECT_EQ(store().read(), (DesktopStartupChoice{false, false, true}));
}

TEST_F(DesktopStartupStoreTest, FirstRunChoiceOfARemoteControlIsCompleteWithoutFullAccess)
{
    // Full access was asked for with the second argument, yet a remote control drops it: (true,
    // true) becomes {true, true, false}.
    EXPECT_EQ(DesktopStartupChoice::fromFirstRun(true, true), (DesktopStartupChoice{true, true, false}));
    store().save(DesktopStartupChoice::fromFirstRun(true, true));
    EXPECT_EQ(readText(settings()),
              R"({"schema":1,"language":"ru","mode":"control","activation_complete":true,"full_access":false})");
}

// One file content with its outcome: either a choice and an empty failure, or no choice and the
// message the read must throw.
struct SettingsCase
{
    const char *name;
    std::string content;
    std::optional<DesktopStartupChoice> choice;
    const char *failure;
};

TEST_F(DesktopStartupStoreTest, ReadsOnlyAWellFormedFile)
{
    const SettingsCase cases[] = {
        {"control", R"({"schema":1,"language":"ru","mode":"control","activation_complete":true,"full_access":false})",
         DesktopStartupChoice{true, true, false}, ""},
        {"further keys", R"({"x":0,"schema":1,"language":"ru","mode":"assistant","activation_complete":true,"full_access":false})",
         DesktopStartupChoice{false, true, false}, ""},
        {"schema 2", R"({"schema":2,"language":"ru","mode":"control","activation_complete":true,"full_access":false})",
         std::nullopt, "Настройки запуска повреждены. Профиль не сброшен."},
        {"language en", R"({"schema":1,"language":"en","mode":"control","activation_complete":true,"full_access":false})",
         std::nullopt, "Настройки запуска повреждены. Профиль не сброшен."},
        {"mode phone", R"({"schema":1,"language":"ru","mode":"phone","activation_complete":true,"full_access":false})",
         std::nullopt, "Настройки запуска повреждены. Профиль не сброшен."},
        {"full access as text", R"({"schema":1,"language":"ru","mode":"control","activation_complete":true,"full_access":"no"})",
         std::nullopt, "Настройки запуска повреждены. Профиль не сброшен."},
        {"array", "[]", std::nullopt, "Настройки запуска повреждены. Профиль не сброшен."},
        {"not JSON", "{", std::nullopt, "Некорректный JSON"},
    };
    for (const SettingsCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeText(settings(), c.content);
        // Stays empty when the read throws, so one comparison below serves the good and the bad
        // cases.
        std::optional<DesktopStartupChoice> choice;
        EXPECT_EQ(failureMessage([&] { choice = store().read(); }), QString::fromUtf8(c.failure));
        EXPECT_EQ(choice, c.choice);
        // A read must leave even a damaged file byte for byte as it was.
        EXPECT_EQ(readText(settings()), c.content);
    }
}

TEST_F(DesktopStartupStoreTest, CountsAProfileUsedBeforeTheStoreAsAChoice)
{
    EXPECT_EQ(store().read(), std::nullopt);

    fs::create_directories(dir / "control");
    writeText(dir / "control" / "node-turn.json", "{}");
    EXPECT_EQ(store().read(), (DesktopStartupChoice{true, true, false}));

    // This directory bears a marker's name, and making it also creates the studio directory that
    // the next marker is written into.
    fs::create_directories(dir / "studio" / "environment.json");
    EXPECT_EQ(store().read(), (DesktopStartupChoice{true, true, false})) << "a directory is no marker";

    // The control marker is still there, so this also fixes which one wins when both exist: the
    // answer turns from control to assistant.
    writeText(dir / "studio" / "network-session.json", "{}");
    EXPECT_EQ(store().read(), (DesktopStartupChoice{false, true, false}));

    fs::create_directory(settings());
    EXPECT_EQ(store().read(), (DesktopStartupChoice{false, true, false})) << "a directory in the file's place";
}

TEST_F(DesktopStartupStoreTest, RefusesALinkedSettingsFile)
{
    // The target holds valid settings, so the refusal can only come from the link and not from the
    // content.
    writeText(dir / "elsewhere", R"({"schema":1,"language":"ru","mode":"control","activation_complete":true,"full_access":false})");
    fs::create_symlink(dir / "elsewhere", settings());

    EXPECT_EQ(failureMessage([&] { store().read(); }),
              QStringLiteral("Настройки запуска являются ссылкой. Исходные данные сохранены."));
    EXPECT_EQ(failureMessage([&] { store().save({}); }), QStringLiteral("Небезопасный файл настроек запуска"));
    EXPECT_TRUE(fs::is_symlink(settings()));
}

TEST_F(DesktopStartupStoreTest, AnUnfinishedSaveBlocksSavingUntilDiscarded)
{
    writeText(dir / "desktop-startup.json.new", "partial");
    const QString unfinished = QStringLiteral("Незавершённое сохранение настроек. Профиль не изменён.");
    EXPECT_EQ(failureMessage([&] { store().save({}); }), unfinished);
    EXPECT_FALSE(fs::exists(settings()));

    store().discardUnfinishedSave();
    store().save({});
    EXPECT_TRUE(fs::exists(settings()));

    // A link to nothing counts as an unfinished save too. fs::exists follows links and would
    // report it absent, which is why the last check asks is_symlink.
    fs::create_symlink(dir / "nowhere", dir / "desktop-startup.json.new");
    EXPECT_EQ(failureMessage([&] { store().save({}); }), unfinished);
    store().discardUnfinishedSave();
    EXPECT_FALSE(fs::is_symlink(dir / "desktop-startup.json.new"));
}

TEST_F(DesktopStartupStoreTest, ASettingsFileThatCannotBeMadePrivateIsNotSavedNorLeftBlocking)
{
    refuseModeChanges = true;
    // The message is kept in a variable so that the switch is off again before the checks and the
    // next save.
    const QString failure = failureMessage([&] { store().save({}); });
    refuseModeChanges = false;
    EXPECT_EQ(failure, QStringLiteral("Не удалось защитить настройки запуска"));
    EXPECT_FALSE(fs::exists(settings()));

    // Succeeds only if the failed save took its ".new" file away, as a leftover would block this
    // one.
    store().save({});
    EXPECT_EQ(test::modeOf(settings()), 0600u);
}

TEST_F(DesktopStartupStoreTest, SavingCreatesTheDataDirectory)
{
    DesktopStartupStore nested(qpath(dir / "a" / "data"));
    nested.save({});
    EXPECT_TRUE(fs::exists(dir / "a" / "data" / "desktop-startup.json"));
}

TEST_F(DesktopStartupStoreTest, WritesTheFirstInputPermissionsOnlyOnce)
{
    fs::create_directories(dir / "studio");
    const fs::path input = dir / "studio" / "desktop-input.json";

    store().initializePermissions(qpath(dir / "studio"), DesktopStartupChoice{false, false, true});
    EXPECT_EQ(readText(input), R"({"full_access":true})");

    // Stands for a later change by the user, which the next start must not overwrite with the
    // first-run choice.
    writeText(input, R"({"full_access":false})");
    store().initializePermissions(qpath(dir / "studio"), DesktopStartupChoice{false, false, true});
    EXPECT_EQ(readText(input), R"({"full_access":false})");

    fs::remove(input);
    refuseSyncs = true;
    EXPECT_NE(failureMessage([&] {
                  store().initializePermissions(qpath(dir / "studio"), DesktopStartupChoice{false, false, true});
              }),
              "");
    refuseSyncs = false;
    EXPECT_FALSE(fs::exists(input)) << "a failed write leaves no file for the next start to keep";
    store().initializePermissions(qpath(dir / "studio"), DesktopStartupChoice{false, false, true});
    EXPECT_EQ(readText(input), R"({"full_access":true})");

    fs::remove(input);
    // A dangling link counts as a file already present; writing through it would create the
    // target.
    fs::create_symlink(dir / "target", input);
    store().initializePermissions(qpath(dir / "studio"), DesktopStartupChoice{false, false, true});
    EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST_F(DesktopStartupStoreTest, TheInputPermissionsAppearOnlyWithTheirBytesOnDisk)
{
    fs::create_directories(dir / "studio");
    const fs::path input = dir / "studio" / "desktop-input.json";
    writeText(dir / "studio" / "desktop-input.json.tmp", "");
    std::vector<bool> present;
    // Records at each sync whether the final name exists yet. The lambda refers to locals, so it
    // is cleared before they go out of scope.
    beforeSync = [&] { present.push_back(fs::exists(input)); };
    store().initializePermissions(qpath(dir / "studio"), DesktopStartupChoice{false, false, true});
    beforeSync = nullptr;
    ASSERT_FALSE(present.empty());
    // Only the first sync is judged, since the file may rightly have its final name by a later
    // one.
    EXPECT_FALSE(present.front()) << "a crash before the first sync would leave an empty file, read as full access off";
    EXPECT_EQ(readText(input), R"({"full_access":true})");
    EXPECT_FALSE(fs::exists(dir / "studio" / "desktop-input.json.tmp")) << "the sibling a crash left is gone too";
}

} // namespace
} // namespace brevanta
