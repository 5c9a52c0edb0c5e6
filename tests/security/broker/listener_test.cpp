/*
 * Runs the broker's listener against real Unix sockets in a temporary directory and checks when it
 * may take over broker.sock. Each test builds its own directory, puts something at or around the
 * socket path, and compares the text of the resulting exception with the expected refusal. Where a
 * refusal must leave a file or directory alone, the test looks at the file system again
 * afterwards. The last test goes below the listener, filling a socket's queue by hand to make the
 * probe of an existing socket time out.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "security/broker/listener.h"
#include "security/broker/unix_socket.h"
#include "tests/support/code_of.h"
#include "tests/support/files.h"
#include "tests/support/socket_client.h"
#include "tests/support/temp_dir.h"

namespace keystead {
namespace {

namespace fs = std::filesystem;
using test::TextOf;
using brevanta::test::modeOf;
using brevanta::test::TempDir;


// The mode is set after creation because create_directory leaves it to the process's umask.
// Without add or remove, permissions replaces the mode, so the result is exactly 0700.
fs::path privateDirectory(const TempDir &temp)
{
    const fs::path dir = temp / "broker";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    return dir;
}

TEST(Listener, ListensOnAPrivateSocketAndRemovesItWhenClosed)
{
    TempDir temp;
    const fs::path dir = privateDirectory(temp);
    auto listener = Listen(dir);
    EXPECT_EQ(listener->path(), dir / "broker.sock");
    EXPECT_EQ(modeOf(dir / "broker.sock"), 0600u);
    EXPECT_NO_THROW(test::SocketClient client(dir / "broker.sock"));

    listener->close();
    // symlink_status does not follow links, so a leftover dangling link would count as existing
    // too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "broker.sock")));
    listener->close();
}

TEST(Listener, NeedsAPrivateDirectoryGivenByAnAbsolutePath)
{
    TempDir temp;
    const fs::path dir = privateDirectory(temp);
    fs::permissions(dir, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
    EXPECT_EQ(TextOf([&] { Listen(dir); }), "private directory required");

    // The target is private again, so the next refusal can only come from the link itself.
    fs::permissions(dir, fs::perms::owner_all);
    fs::create_directory_symlink(dir, temp / "link");
    EXPECT_EQ(TextOf([&] { Listen(temp / "link"); }), "private directory required");
    EXPECT_EQ(TextOf([&] { Listen(temp / "missing"); }), "private directory required");

    // With the working directory moved, "broker" names a directory that exists and is private,
    // leaving the relative form as the reason to refuse. The working directory belongs to the
    // whole process and is put back for later tests.
    const fs::path previous = fs::current_path();
    fs::current_path(temp.path());
    EXPECT_EQ(TextOf([&] { Listen("broker"); }), "absolute directory required");
    fs::current_path(previous);
}

TEST(Listener, RefusesASocketPathLongerThanAUnixSocketHolds)
{
    TempDir temp;
    const fs::path base = privateDirectory(temp);
    // A path of 107 bytes and its terminating zero fill sun_path; one byte more does not fit.
    const std::size_t fits = sizeof(sockaddr_un::sun_path) - 1;
    // Everything but the filler name: with a base of 30 bytes, fixed is 30 + 1 + 12 = 43, so 64
    // letters bring the path to 107.
    const std::size_t fixed = base.native().size() + std::string("/").size() + std::string("/broker.sock").size();
    ASSERT_LT(fixed, fits) << "the temporary directory leaves no room for the test";
    for (const std::size_t length : {fits, fits + 1, fits + 40}) {
        SCOPED_TRACE(length);
        const fs::path dir = base / std::string(length - fixed, 'd');
        fs::create_directory(dir);
        fs::permissions(dir, fs::perms::owner_all);
        ASSERT_EQ((dir / "broker.sock").native().size(), length);
        if (length == fits) {
            EXPECT_NO_THROW(Listen(dir));
            continue;
        }
        EXPECT_EQ(TextOf([&] { Listen(dir); }), "socket path: " + std::generic_category().message(ENAMETOOLONG));
        EXPECT_TRUE(fs::is_empty(dir)) << "no socket is made at a shortened path";
    }
}

TEST(Listener, ReplacesOnlyTheSocketOfABrokerThatIsGone)
{
    TempDir temp;
    const fs::path dir = privateDirectory(temp);
    const fs::path socket = dir / "broker.sock";

    brevanta::test::writeText(socket, "not a socket");
    EXPECT_EQ(TextOf([&] { Listen(dir); }), "unsafe socket path");
    EXPECT_EQ(brevanta::test::readText(socket), "not a socket");
    fs::remove(socket);

    {
        // A socket file that nobody listens on any more.
        const posix::FileHandle stale = unix_socket::Listen(socket);
    }
    // Closing a bound Unix socket does not unlink its file, which is what makes a stale socket
    // possible.
    ASSERT_TRUE(fs::exists(socket));
    // The listener has to stay in scope, or the second Listen would not meet a live one.
    auto live = Listen(dir);
    EXPECT_EQ(TextOf([&] { Listen(dir); }), "socket already active");
    EXPECT_TRUE(fs::exists(socket)) << "the live broker keeps its socket";
}

TEST(Listener, KeepsTheSocketOfABrokerTooBusyToAnswerTheProbe)
{
    TempDir temp;
    const fs::path socket = privateDirectory(temp) / "broker.sock";
    const posix::FileHandle busy = unix_socket::Listen(socket);
    // A backlog of one, filled with connections nobody accepts.
    ASSERT_EQ(::listen(busy.fd(), 0), 0);
    std::vector<posix::FileHandle> waiting;
    for (;;) {
        posix::FileHandle client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most 107 bytes are copied into a zeroed array, so the path stays terminated.
        socket.native().copy(address.sun_path, sizeof address.sun_path - 1);
        if (::connect(client.fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            break;
        waiting.push_back(std::move(client));
    }
    // Linux reports EAGAIN when a nonblocking connect meets a full queue; another errno means the
    // loop ended for a different reason.
    ASSERT_EQ(errno, EAGAIN);

    // A probe that times out does not prove the broker gone, so the call fails and the file stays.
    EXPECT_EQ(TextOf([&] { RemoveStaleSocket(socket, std::chrono::milliseconds(50)); }),
              "connect: Connection timed out");
    EXPECT_TRUE(fs::exists(socket));
}

} // namespace
} // namespace keystead
