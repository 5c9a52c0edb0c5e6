#include "app/host/codex_package.h"

#include "app/common/failures.h"

#include "tests/support/app/codex_package_fixture.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using Package = test::CodexPackageFixture;

const QString damagedText =
    QStringLiteral("Комплект Codex в установке повреждён или несовместим. Переустановите настольный клиент.");

TEST(SafeRuntimeName, AcceptsPlainNamesAndRefusesDotsAndDeviceNames)
{
    const std::pair<const char *, bool> cases[] = {
        {"codex", true},        {"codex-package.json", true}, {"_x", true},     {"a.b.c", true},
        {"con1", true},         {"comx", true},               {"nul-device", true},
        {"", false},            {".hidden", false},           {"..", false},    {"name.", false},
        {"a b", false},         {"-ok", true},                {"a/b", false},   {"aux.txt", false},
        {"AUX", false},         {"lpt1", false},              {"Com9.log", false}, {"PRN.tar.gz", false},
        {"nul", false},         {"com0", true},               {"lpt10", true},  {"ø", false},
    };
    for (const auto &[segment, safe] : cases)
        EXPECT_EQ(safeRuntimeName(QString::fromUtf8(segment)), safe) << segment;
}

TEST(RuntimeRequirements, ListTheLinuxPackageFiles)
{
    EXPECT_EQ(runtimeRequirements(QStringLiteral("linux")),
              (QSet<QString>{QStringLiteral("codex"), QStringLiteral("codex-code-mode-host"), QStringLiteral("rg"),
                             QStringLiteral("codex-package.json"), QStringLiteral("codex-resources/bwrap"),
                             QStringLiteral("codex-path/rg")}));
    EXPECT_EQ(nativeArchitecture(), QStringLiteral("x64"));
}

class VerifyCodexPackageTest : public ::testing::Test
{
protected:
    test::TempDir root;
    test::CodexPackageFixture package{root / "package"};

    QString verify() const { return verifyCodexPackage(test::qpath(package.directory())); }
};

TEST_F(VerifyCodexPackageTest, AcceptsACompletePackageAndYieldsItsCodex)
{
    EXPECT_EQ(verify(), test::qpath(package / "codex"));
}

TEST_F(VerifyCodexPackageTest, AcceptsAFileListedAsNotExecutableWithoutAnExecuteBit)
{
    package.writeFile("docs.txt", "read me", false);
    package.list("docs.txt", false);
    package.writeManifest();
    EXPECT_EQ(verify(), test::qpath(package / "codex"));
}

TEST_F(VerifyCodexPackageTest, AcceptsAnyExecuteBitAndAnEmptyVersion)
{
    fs::permissions(package / "codex", fs::perms(0610));
    package.manifest()["version"] = "";
    package.writeManifest();
    EXPECT_EQ(verify(), test::qpath(package / "codex"));
}

TEST_F(VerifyCodexPackageTest, RefusesEveryBrokenPackageWithTheOneText)
{
    using Breakage = std::function<void(Package &)>;
    const auto manifestMember = [](const char *key, Json value) -> Breakage {
        return [key, value](Package &p) {
            p.manifest()[key] = value;
            p.writeManifest();
        };
    };
    const auto listedUnder = [](const std::string &name) -> Breakage {
        return [name](Package &p) {
            p.writeFile(name, "x", false);
            p.list(name, false);
            p.writeManifest();
        };
    };
    const std::pair<const char *, Breakage> cases[] = {
        {"a file the manifest does not list", [](Package &p) { p.writeFile("extra.txt", "extra", false); }},
        {"a listed file missing", [](Package &p) { fs::remove(p / "codex-path/rg"); }},
        {"a listed symbolic link",
         [](Package &p) {
             fs::create_symlink("bwrap", p / "codex-resources/alias");
             p.list("codex-resources/alias", false);
             p.writeManifest();
         }},
        {"an unlisted symbolic link to a folder", [](Package &p) { fs::create_directory_symlink("codex-path", p / "linked"); }},
        {"a manifest that is a symbolic link",
         [](Package &p) {
             fs::rename(p / "package.json", p.directory().parent_path() / "manifest.json");
             fs::create_symlink(p.directory().parent_path() / "manifest.json", p / "package.json");
         }},
        {"no manifest", [](Package &p) { fs::remove(p / "package.json"); }},
        {"a manifest that is not JSON", [](Package &p) { p.writeFile("package.json", "{files", false); }},
        {"executable listed but no execute bit", [](Package &p) { fs::permissions(p / "codex", fs::perms(0644)); }},
        {"a changed byte", [](Package &p) { p.writeFile("rg", "rG", true); }},
        {"a changed size", [](Package &p) { p.writeFile("rg", "rg!", true); }},
        {"a digest in upper case",
         [](Package &p) {
             auto &entry = p.manifest()["files"]["rg"];
             entry["sha256"] = QString::fromStdString(entry["sha256"].get<std::string>()).toUpper().toStdString();
             p.writeManifest();
         }},
        {"a size that is not an integer",
         [](Package &p) {
             p.manifest()["files"]["rg"]["size"] = 2.0;
             p.writeManifest();
         }},
        {"an execute flag that is not a boolean",
         [](Package &p) {
             p.manifest()["files"]["rg"]["executable"] = 1;
             p.writeManifest();
         }},
        {"a required file neither present nor listed",
         [](Package &p) {
             fs::remove(p / "codex-path/rg");
             p.manifest()["files"].erase("codex-path/rg");
             p.writeManifest();
         }},
        {"a parent step", [](Package &p) {
             p.manifest()["files"]["codex-path/../rg"] = p.manifest()["files"]["rg"];
             p.writeManifest();
         }},
        {"a leading dot", listedUnder(".hidden")},
        {"a trailing dot", listedUnder("name.")},
        {"a reserved device name before the first dot", listedUnder("aux.txt")},
        {"a reserved device name", listedUnder("lpt1")},
        {"the manifest listing itself", [](Package &p) {
             p.manifest()["files"]["package.json"] = p.manifest()["files"]["rg"];
             p.writeManifest();
         }},
        {"schema 2", manifestMember("schema", 2)},
        {"schema as a text", manifestMember("schema", "1")},
        {"another kind", manifestMember("kind", "codex-runtime")},
        {"another platform", manifestMember("platform", "darwin")},
        {"another architecture", manifestMember("architecture", "arm64")},
        {"another entrypoint", manifestMember("entrypoint", "codex.exe")},
        {"no version", [](Package &p) {
             p.manifest().erase("version");
             p.writeManifest();
         }},
        {"files that are not an object", manifestMember("files", Json::array())},
    };
    for (const auto &[name, breakage] : cases) {
        test::TempDir caseRoot;
        test::CodexPackageFixture broken(caseRoot / "package");
        ASSERT_NO_THROW(verifyCodexPackage(test::qpath(broken.directory()))) << name;
        breakage(broken);
        try {
            verifyCodexPackage(test::qpath(broken.directory()));
            ADD_FAILURE() << "accepted: " << name;
        } catch (const RpcFailure &failure) {
            EXPECT_EQ(failure.message(), damagedText) << name;
        }
    }
}

TEST_F(VerifyCodexPackageTest, RefusesAPackageReachedThroughASymbolicLink)
{
    fs::create_directory_symlink(package.directory(), root / "linked");
    EXPECT_THROW(verifyCodexPackage(test::qpath(root / "linked")), RpcFailure);
    EXPECT_THROW(verifyCodexPackage(test::qpath(root / "missing")), RpcFailure);
}

} // namespace
} // namespace brevanta
