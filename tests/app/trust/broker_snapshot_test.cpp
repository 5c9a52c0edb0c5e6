/*
 * Checks wakeSnapshot(), which copies a broker's directory into a scratch directory under a
 * staging folder. The fixture builds a small broker directory and an empty staging folder in a
 * temp directory; a test then changes the tree and takes a snapshot. A taken snapshot is compared
 * file by file with its source, while a refused one is judged by its failure's message and by what
 * is left in staging. fill() is kept apart from the constructor so that a test can delete the tree
 * and build it again.
 */
#include "app/trust/broker_snapshot.h"

#include "app/common/failures.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace brevanta {
namespace {

namespace fs = std::filesystem;

using test::qpath;

// A listening-style socket file at `path`, as a serving broker leaves.
void bindSocket(const fs::path &path)
{
    // Closing the descriptor does not remove the bound path, so the socket file stays for the
    // snapshot to meet.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0) << path;
    ::close(fd);
}

class BrokerSnapshotTest : public ::testing::Test
{
protected:
    BrokerSnapshotTest()
    {
        fill();
        fs::create_directories(staging());
    }

    // Seven entries: what a broker directory holds.
    void fill() const
    {
        // Five files and the two folders ledger and invitations make the seven; the entry limit
        // test counts on this number.
        test::writeWithFolders(broker() / "policy.json", "{\"version\":1}");
        test::writeWithFolders(broker() / "credentials.json", "{\"owner\":\"secret\"}");
        test::writeWithFolders(broker() / "ledger" / "actions.log", "rows");
        test::writeWithFolders(broker() / "ledger" / "state.lock", "");
        test::writeWithFolders(broker() / "invitations" / "any name at all.json", "{}");
    }

    fs::path broker() const { return m_temp / "security-v1"; }
    fs::path staging() const { return m_temp / "wake15"; }

    // The copy lives as long as the returned owner: dropping it deletes the scratch directory.
    std::unique_ptr<ScratchDirectory> snapshot() const { return wakeSnapshot(qpath(broker()), qpath(staging())); }

    // The failure's message, or "" when the snapshot was taken; nothing may stay in staging.
    QString failureOf() const
    {
        QString message;
        try {
            // The result is dropped at once, so a copy that was taken is already deleted when
            // staging is checked below.
            snapshot();
        } catch (const Failure &failure) {
            message = failure.message();
        }
        EXPECT_TRUE(fs::is_empty(staging()));
        return message;
    }

    test::TempDir m_temp;
};

TEST_F(BrokerSnapshotTest, CopiesDirectoriesAndRegularFilesPrivatelyAndLeavesTheSocketOut)
{
    bindSocket(broker() / "broker.sock");
    // Kept outside the block to look for the copy after its owner is gone.
    fs::path copied;
    {
        const std::unique_ptr<ScratchDirectory> copy = snapshot();
        copied = copy->path().toStdString();
        EXPECT_EQ(copied.parent_path(), staging());
        EXPECT_TRUE(copied.filename().string().starts_with("audit-"));
        for (const char *file : {"policy.json", "credentials.json", "ledger/actions.log", "ledger/state.lock",
                                 "invitations/any name at all.json"}) {
            EXPECT_EQ(test::readText(copied / file), test::readText(broker() / file)) << file;
            EXPECT_EQ(test::modeOf(copied / file), 0600u) << file;
        }
        EXPECT_EQ(test::modeOf(copied), 0700u);
        EXPECT_EQ(test::modeOf(copied / "ledger"), 0700u);
        // symlink_status() does not follow a link, so a copied link without a target would be
        // noticed here too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(copied / "broker.sock")));
    }
    EXPECT_FALSE(fs::exists(copied));
}

TEST_F(BrokerSnapshotTest, RefusesLinksAndSpecialFilesAnywhereButTheTopSocket)
{
    // The socket is left out only as a real socket named broker.sock directly in the broker
    // directory: a link of that name, or such a socket down in ledger, is refused.
    const std::vector<std::pair<const char *, std::function<void(const fs::path &)>>> cases{
        {"a link to a file", [](const fs::path &dir) { fs::create_symlink(dir / "policy.json", dir / "extra.json"); }},
        {"a link to a folder", [](const fs::path &dir) { fs::create_directory_symlink(dir / "ledger", dir / "old-ledger"); }},
        {"a link named broker.sock", [](const fs::path &dir) { fs::create_symlink("/tmp", dir / "broker.sock"); }},
        {"a pipe", [](const fs::path &dir) { ASSERT_EQ(::mkfifo((dir / "ledger" / "pipe").c_str(), 0600), 0); }},
        {"a socket below the top", [](const fs::path &dir) { bindSocket(dir / "ledger" / "broker.sock"); }},
    };
    for (const auto &[name, plant] : cases) {
        // Removing does not follow the planted links, so of the /tmp one only the link goes.
        fs::remove_all(broker());
        fill();
        plant(broker());
        EXPECT_EQ(failureOf(), QStringLiteral("runtime_snapshot_unsafe")) << name;
    }
}

TEST_F(BrokerSnapshotTest, ADirectoryThatIsALinkIsRefused)
{
    // The tree behind the link is complete, so the link at the broker's own path is what gets
    // refused.
    fs::rename(broker(), m_temp / "elsewhere");
    fs::create_directory_symlink(m_temp / "elsewhere", broker());
    EXPECT_EQ(failureOf(), QStringLiteral("runtime_snapshot_unsafe"));
}

TEST_F(BrokerSnapshotTest, AMissingBrokerOrStagingFolderIsNamedWithTheSystemsReason)
{
    const QString missing = QString::fromLocal8Bit(std::strerror(ENOENT));
    fs::remove_all(broker());
    EXPECT_EQ(failureOf(), QStringLiteral("Не удалось проверить %1: %2").arg(qpath(broker()), missing));

    fill();
    fs::remove_all(staging());
    QString message;
    // failureOf() cannot serve here: its last check needs the staging folder to exist.
    try {
        snapshot();
    } catch (const Failure &failure) {
        message = failure.message();
    }
    EXPECT_EQ(message, QStringLiteral("Не удалось создать папку в %1: %2").arg(qpath(staging()), missing));
    EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(BrokerSnapshotTest, MoreEntriesThanTheLimitAreRefused)
{
    // Seven entries plus the limit minus seven make exactly the limit, which is still accepted;
    // one file more is refused. The broker directory itself is not counted.
    for (int index = 0; index < maxSnapshotEntries - 7; ++index)
        test::writeText(broker() / "invitations" / ("i" + std::to_string(index)), "");
    EXPECT_EQ(failureOf(), QString());
    test::writeText(broker() / "invitations" / "one-more", "");
    EXPECT_EQ(failureOf(), QStringLiteral("runtime_snapshot_limit"));
}

TEST_F(BrokerSnapshotTest, MoreBytesThanTheLimitAreRefused)
{
    // Sparse: the limit is on the length, checked before anything is copied.
    fs::resize_file(broker() / "ledger" / "actions.log", std::uintmax_t(maxSnapshotBytes) + 1);
    EXPECT_EQ(failureOf(), QStringLiteral("runtime_snapshot_limit"));
}

} // namespace
} // namespace brevanta
