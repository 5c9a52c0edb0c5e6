/*
 * Covers how AppearanceController keeps the chosen palette: reading it from a small JSON file,
 * writing it on apply(), and announcing it through changed. The order matters throughout: the file
 * is written first, then the theme is set, then listeners hear of it, so a failed write leaves the
 * old choice in force. A controller from memory() goes through the same calls without a file.
 */
#include "app/design/appearance/appearance_controller.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/without_permission_override.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;
using test::readText;
using test::writeText;

class AppearanceControllerTest : public testing::Test
{
protected:
    fs::path themeFile() const { return dir / "appearance-v1.json"; }

    // Each call builds a new controller, so the answer depends on the file alone and not on an
    // earlier load.
    std::optional<QString> loadedTheme() const
    {
        AppearanceController controller(qpath(dir.path()));
        controller.load();
        return controller.theme();
    }

    test::TempDir dir;
};

TEST_F(AppearanceControllerTest, LoadsOnlyAKnownPaletteFromASmallWellFormedFile)
{
    const std::string valid = R"({"schema":1,"theme":"graphite"})";
    // Padding with spaces keeps the JSON valid and changes its size alone: 1024 bytes are accepted
    // and 1025 are not.
    const std::vector<std::pair<std::string, std::optional<QString>>> cases{
        {valid, QStringLiteral("graphite")},
        {valid + std::string(1024 - valid.size(), ' '), QStringLiteral("graphite")},
        {valid + std::string(1025 - valid.size(), ' '), std::nullopt},
        {R"({"schema":1,"theme":"neon"})", std::nullopt},
        {R"({"schema":2,"theme":"sage"})", std::nullopt},
        {R"({"schema":1,"theme":5})", std::nullopt},
        {"not json", std::nullopt},
    };
    // Checked before anything is written: a missing file means no theme and is no failure.
    EXPECT_EQ(loadedTheme(), std::nullopt);
    for (const auto &[content, theme] : cases) {
        SCOPED_TRACE(content.substr(0, 40));
        writeText(themeFile(), content);
        EXPECT_EQ(loadedTheme(), theme);
    }
    fs::remove(themeFile());
    // A directory under the file's name also loads as no theme.
    fs::create_directory(themeFile());
    EXPECT_EQ(loadedTheme(), std::nullopt);
}

TEST_F(AppearanceControllerTest, StoresEachChoiceInOrderBeforeApplyingIt)
{
    // The data directory does not exist yet, so the first apply() has to create it.
    AppearanceController controller(qpath(dir / "data"));
    std::vector<std::optional<QString>> heard;
    // Reads the theme inside the handler, which shows that the new value is in place when the
    // signal arrives.
    QObject::connect(&controller, &AppearanceController::changed, [&] { heard.push_back(controller.theme()); });

    test::runTask(controller.apply(QStringLiteral("sage")));
    test::runTask(controller.apply(QStringLiteral("bordeaux")));

    EXPECT_EQ(readText(dir / "data" / "appearance-v1.json"), R"({"schema":1,"theme":"bordeaux"})");
    EXPECT_EQ(heard, (std::vector<std::optional<QString>>{QStringLiteral("sage"), QStringLiteral("bordeaux")}));
    // One entry in the directory means that no temporary file was left beside the theme file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data"), fs::directory_iterator()), 1);
}

TEST_F(AppearanceControllerTest, RefusesAnUnknownTheme)
{
    AppearanceController controller(qpath(dir.path()));
    EXPECT_EQ(test::failureMessage([&] { test::runTask(controller.apply(QStringLiteral("neon"))); }),
              QStringLiteral("Неизвестная тема"));
    // An unknown id is refused before any writing starts.
    EXPECT_FALSE(fs::exists(themeFile()));
}

TEST_F(AppearanceControllerTest, AFailedWriteKeepsTheThemeAndLeavesNoTemporaryFile)
{
    writeText(themeFile(), R"({"schema":1,"theme":"sand"})");
    AppearanceController controller(qpath(dir.path()));
    controller.load();
    // Without write permission on the directory no new file can be created in it, while the
    // existing one stays readable.
    fs::permissions(dir.path(), fs::perms(0500));
    {
        // A privileged user would pass over the permission bits and the write would succeed, so
        // the privilege is laid down for this block.
        test::WithoutPermissionOverride asOrdinaryUser;
        EXPECT_THROW(test::runTask(controller.apply(QStringLiteral("night"))), Failure);
    }
    // Given back so that the temporary directory can be emptied at the end; EXPECT_THROW does not
    // leave the test, so this line is reached after a mismatch too.
    fs::permissions(dir.path(), fs::perms(0700));

    EXPECT_EQ(controller.theme(), QStringLiteral("sand"));
    EXPECT_EQ(readText(themeFile()), R"({"schema":1,"theme":"sand"})");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(AppearanceControllerTest, ADisposedControllerNeitherWritesNorNotifies)
{
    AppearanceController controller(qpath(dir.path()));
    int heard = 0;
    QObject::connect(&controller, &AppearanceController::changed, [&] { ++heard; });
    controller.dispose();
    // After dispose() the call still ends without a failure; it just has no effect.
    test::runTask(controller.apply(QStringLiteral("pine")));
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(fs::exists(themeFile()));
}

TEST(AppearanceControllerMemory, AppliesWithoutAFileAndNamesThePalette)
{
    const auto controller = AppearanceController::memory();
    int heard = 0;
    QObject::connect(controller.get(), &AppearanceController::changed, [&] { ++heard; });
    // With no file behind it, load() changes nothing and sends no signal: the single notification
    // counted below belongs to apply().
    controller->load();
    EXPECT_EQ(controller->palette(), nullptr);

    test::runTask(controller->apply(QStringLiteral("pine")));

    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(controller->file().isEmpty());
    ASSERT_NE(controller->palette(), nullptr);
    EXPECT_EQ(controller->palette()->name, QStringLiteral("Хвоя"));
    EXPECT_EQ(controller->palette()->accent, 0xFF98C2A8u);
}

} // namespace
} // namespace brevanta
