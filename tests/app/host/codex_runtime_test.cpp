#include "app/host/codex_runtime.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json.h"
#include "tests/support/app/codex_package_fixture.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace brevanta {
namespace {

namespace fs = std::filesystem;

const QString damagedPackageText =
    QStringLiteral("Комплект Codex в установке повреждён или несовместим. Переустановите настольный клиент.");
const QString damagedManagedText = QStringLiteral(
    "Локальный движок Codex повреждён или несовместим. Восстановите закреплённую установку движка.");

// The lookup in a world of its own: a bundle folder, a search path, a home and a runtime folder,
// all under one temporary folder, and an environment that names only what a test sets.
struct LookupWorld
{
    std::optional<QString> find() const { return findCodex(test::qpath(bundle), environment); }

    QString lookupFailure() const
    {
        try {
            find();
        } catch (const RpcFailure &failure) {
            return failure.message();
        }
        return QStringLiteral("<no failure>");
    }

    // A file named codex on the search path.
    fs::path codexOnPath()
    {
        test::writeWithFolders(root / "bin" / "codex", "#!/bin/sh\n");
        environment.insert(QStringLiteral("PATH"), test::qpath(root / "bin"));
        return root / "bin" / "codex";
    }

    // A pinned runtime whose active.json names an executable with `content`.
    fs::path pinnedRuntime(const std::string &content)
    {
        const std::string digest = sha256Hex(QByteArray::fromStdString(content)).toStdString();
        test::writeWithFolders(runtime / digest / "codex", content);
        const Json active = Json::object({{"schema", 1}, {"platform", "linux"}, {"sha256", digest}, {"version", "0.172.0"},
                                          {"executable", digest + "/codex"}});
        test::writeWithFolders(runtime / "active.json", active.dump());
        environment.insert(QStringLiteral("KELVARO_CODEX_RUNTIME_DIR"), test::qpath(runtime));
        return runtime / digest / "codex";
    }

    void editActive(const std::function<void(Json &)> &edit)
    {
        std::ifstream in(runtime / "active.json");
        Json active = Json::parse(in);
        edit(active);
        test::writeWithFolders(runtime / "active.json", active.dump());
    }

    test::TempDir root;
    const fs::path bundle = root / "bundle";
    const fs::path runtime = root / "runtime";
    QProcessEnvironment environment;
};

class FindCodexTest : public ::testing::Test, public LookupWorld
{
};

TEST_F(FindCodexTest, FindsNothingWhenNoCandidateExists)
{
    EXPECT_EQ(find(), std::nullopt);
    environment.insert(QStringLiteral("KELVARO_CODEX_BIN"), test::qpath(root / "missing"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral("::\"\""));
    EXPECT_EQ(find(), std::nullopt);
}

TEST_F(FindCodexTest, ExplicitExecutableWinsEvenOverADamagedShippedPackage)
{
    test::CodexPackageFixture shipped(bundle / "data/codex-runtime");
    fs::remove(shipped / "rg");
    test::writeWithFolders(root / "chosen", "");
    environment.insert(QStringLiteral("KELVARO_CODEX_BIN"), test::qpath(root / "chosen"));
    EXPECT_EQ(find(), test::qpath(root / "chosen"));

    environment.insert(QStringLiteral("KELVARO_CODEX_BIN"), test::qpath(root / "missing"));
    EXPECT_EQ(lookupFailure(), damagedPackageText);
}

TEST_F(FindCodexTest, ShippedPackageComesBeforeThePinnedRuntimeAndThePath)
{
    test::CodexPackageFixture shipped(bundle / "data/codex-runtime");
    pinnedRuntime("pinned");
    codexOnPath();
    EXPECT_EQ(find(), test::qpath(shipped / "codex"));
    EXPECT_EQ(bundledRuntimeDirectory(test::qpath(bundle)), test::qpath(shipped.directory()));
}

TEST_F(FindCodexTest, DamagedShippedPackageStopsTheLookupBeforeThePath)
{
    test::CodexPackageFixture shipped(bundle / "data/codex-runtime");
    shipped.writeFile("extra", "extra", false);
    codexOnPath();
    EXPECT_EQ(lookupFailure(), damagedPackageText);

    fs::remove_all(bundle);
    test::writeWithFolders(bundle / "data/codex-runtime", "not a folder");
    EXPECT_EQ(lookupFailure(), damagedPackageText);
}

TEST_F(FindCodexTest, PinnedRuntimeComesBeforeThePath)
{
    const fs::path pinned = pinnedRuntime("pinned");
    codexOnPath();
    EXPECT_EQ(find(), test::qpath(pinned));
}

TEST_F(FindCodexTest, PinnedRuntimeDefaultsToTheDataDirectory)
{
    const fs::path pinned = pinnedRuntime("pinned");
    environment.remove(QStringLiteral("KELVARO_CODEX_RUNTIME_DIR"));
    EXPECT_EQ(find(), std::nullopt);
    fs::create_directories(root / "data/runtime");
    fs::rename(runtime, root / "data/runtime/codex");
    environment.insert(QStringLiteral("KELVARO_DATA_DIR"), test::qpath(root / "data"));
    EXPECT_EQ(find(), test::qpath(root / "data/runtime/codex" / pinned.parent_path().filename() / "codex"));
}

TEST_F(FindCodexTest, RuntimeFolderWithoutActiveFileIsPassedOver)
{
    fs::create_directories(runtime);
    environment.insert(QStringLiteral("KELVARO_CODEX_RUNTIME_DIR"), test::qpath(runtime));
    const fs::path onPath = codexOnPath();
    EXPECT_EQ(find(), test::qpath(onPath));

    fs::create_symlink(root / "nowhere.json", runtime / "active.json");
    EXPECT_EQ(find(), test::qpath(onPath));
}

TEST_F(FindCodexTest, ActiveFileMayBeASymbolicLinkToARegularFile)
{
    const fs::path pinned = pinnedRuntime("pinned");
    fs::rename(runtime / "active.json", root / "active.json");
    fs::create_symlink(root / "active.json", runtime / "active.json");
    EXPECT_EQ(find(), test::qpath(pinned));
}

TEST_F(FindCodexTest, DamagedPinnedRuntimeStopsTheLookupWithItsText)
{
    using Edit = std::function<void(LookupWorld &)>;
    const auto activeMember = [](const char *key, Json value) -> Edit {
        return [key, value](LookupWorld &t) { t.editActive([&](Json &active) { active[key] = value; }); };
    };
    const std::pair<const char *, Edit> cases[] = {
        {"upper-case digits",
         [](LookupWorld &t) {
             t.editActive([](Json &active) {
                 const std::string upper = QString::fromStdString(active["sha256"].get<std::string>()).toUpper().toStdString();
                 active["sha256"] = upper;
                 active["executable"] = upper + "/codex";
             });
         }},
        {"a changed executable",
         [](LookupWorld &t) {
             t.editActive([&t](Json &active) { test::writeWithFolders(t.runtime / active["executable"].get<std::string>(), "changed"); });
         }},
        {"an executable that is a symbolic link",
         [](LookupWorld &t) {
             t.editActive([&t](Json &active) {
                 const fs::path executable = t.runtime / active["executable"].get<std::string>();
                 fs::rename(executable, t.root / "real-codex");
                 fs::create_symlink(t.root / "real-codex", executable);
             });
         }},
        {"a runtime folder reached through a symbolic link",
         [](LookupWorld &t) {
             fs::create_directory_symlink(t.runtime, t.root / "linked-runtime");
             t.environment.insert(QStringLiteral("KELVARO_CODEX_RUNTIME_DIR"), test::qpath(t.root / "linked-runtime"));
         }},
        {"an active file that is not JSON", [](LookupWorld &t) { test::writeWithFolders(t.runtime / "active.json", "{"); }},
        {"an active folder",
         [](LookupWorld &t) {
             fs::remove(t.runtime / "active.json");
             fs::create_directory(t.runtime / "active.json");
         }},
        {"schema 2", activeMember("schema", 2)},
        {"another platform", activeMember("platform", "darwin")},
        {"an empty version", activeMember("version", "")},
        {"an executable elsewhere", activeMember("executable", "codex")},
    };
    for (const auto &[name, edit] : cases) {
        LookupWorld world;
        world.pinnedRuntime("pinned");
        world.codexOnPath();
        ASSERT_NO_THROW(world.find()) << name;
        edit(world);
        EXPECT_EQ(world.lookupFailure(), damagedManagedText) << name;
    }
}

TEST_F(FindCodexTest, SearchPathTakesQuotedEntriesSkipsFoldersAndEndsInTheHome)
{
    test::writeWithFolders(root / "quoted dir" / "codex", "");
    environment.insert(QStringLiteral("PATH"), QStringLiteral("\"%1\"").arg(test::qpath(root / "quoted dir")));
    EXPECT_EQ(find(), test::qpath(root / "quoted dir" / "codex"));

    fs::create_directories(root / "folder-bin" / "codex");
    test::writeWithFolders(root / "home/.local/bin/codex", "");
    environment.insert(QStringLiteral("PATH"), QStringLiteral(":%1:").arg(test::qpath(root / "folder-bin")));
    environment.insert(QStringLiteral("HOME"), test::qpath(root / "home"));
    EXPECT_EQ(find(), test::qpath(root / "home/.local/bin/codex"));
}

} // namespace
} // namespace brevanta
