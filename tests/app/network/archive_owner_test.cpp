/*
 * Checks how a profile folder is bound to one network scope. The first call writes the scope to a
 * JSON file, and later calls compare theirs with it and fail on a difference. Failures are
 * compared as text, where an empty one means success.
 */
#include "app/network/archive_owner.h"

#include "tests/support/app/failure_message.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;

const QString scope = QStringLiteral("https://relay.example/kelvaro/|net-1");

class ArchiveOwner : public ::testing::Test
{
protected:
    fs::path ownerFile() const { return profile / "conversation-source-owner.json"; }
    QString ensure(const QString &given = scope)
    {
        return test::failureMessage([&] { ensureArchiveOwner(qpath(profile), given); });
    }

    test::TempDir data;
    // Only the path is set here; the folder itself does not exist yet.
    fs::path profile = data / "studio";
};

TEST_F(ArchiveOwner, TheFirstCheckWritesAPrivateFileThatLaterChecksCompareExactly)
{
    EXPECT_EQ(ensure(), QString()) << "the missing profile folder is made too";
    EXPECT_EQ(test::readText(ownerFile()), R"({"schema":1,"scope":"https://relay.example/kelvaro/|net-1"})");
    struct stat status{};
    ASSERT_EQ(::stat(ownerFile().c_str(), &status), 0);
    // The mask drops the file type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    EXPECT_EQ(ensure(), QString());
    EXPECT_EQ(ensure(QStringLiteral("https://relay.example/kelvaro|net-1")), QStringLiteral("История принадлежит другой сети"))
        << "a base that differs in one character is another network";
    // A refused scope must leave the stored one untouched.
    EXPECT_EQ(test::readText(ownerFile()), R"({"schema":1,"scope":"https://relay.example/kelvaro/|net-1"})");
}

TEST_F(ArchiveOwner, AFileThatIsNotAnObjectOrALinkIsRefused)
{
    fs::create_directories(profile);
    test::writeText(ownerFile(), "[]");
    EXPECT_EQ(ensure(), QStringLiteral("История принадлежит другой сети"));

    fs::remove(ownerFile());
    test::writeText(data / "elsewhere.json", R"({"schema":1,"scope":"https://relay.example/kelvaro/|net-1"})");
    // The target holds the matching scope, so only the link can cause the refusal.
    fs::create_symlink(data / "elsewhere.json", ownerFile());
    EXPECT_EQ(ensure(), QStringLiteral("Некорректная привязка истории"));

    fs::remove(ownerFile());
    // With no owner file the call has to write one, and here a link occupies the temporary name.
    fs::create_symlink(data / "elsewhere.json", profile / "conversation-source-owner.json.tmp");
    EXPECT_EQ(ensure(), QStringLiteral("Некорректная привязка истории"));
    // symlink_status does not follow links, so even a dangling link left here would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ownerFile())));
}

} // namespace
} // namespace brevanta
