/*
 * Runs the Unix socket helpers against real kernel descriptors: receiving under a deadline,
 * listening on a path and naming a peer. Failures are compared as text, which pins both the errno
 * and the call that is blamed.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "security/broker/peer_credentials.h"
#include "security/broker/unix_socket.h"
#include "tests/support/code_of.h"
#include "tests/support/files.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"

namespace keystead {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TextOf;

// Builds the expected text with the same standard class, so no test spells out the system's
// wording. ETIMEDOUT with "recv" gives the call's name together with the message for that errno.
std::string SystemErrorText(int error, const char *call)
{
    return std::system_error(error, std::generic_category(), call).what();
}

TEST(UnixSocket, AReceiveAfterItsDeadlineTimesOutEvenWithBytesWaiting)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const posix::FileHandle ours(pair[0]), peers(pair[1]);
    ASSERT_EQ(::send(peers.fd(), "x", 1, 0), 1);
    // This clock moves only by hand, so a deadline equal to now() has already passed and no test
    // time is spent waiting.
    test::ManualClock clock;
    std::array<char, 4> into{};

    // A peer that always has a byte ready must not keep the exchange past its deadline.
    EXPECT_EQ(TextOf([&] { unix_socket::ReceiveSome(ours.fd(), into, Deadline(clock, clock.now())); }),
              SystemErrorText(ETIMEDOUT, "recv"));
    EXPECT_EQ(unix_socket::ReceiveSome(ours.fd(), into, Deadline(clock, clock.now() + 1s)), 1u)
        << "the byte waits for a receive in time";
}

TEST(UnixSocket, ListensOnlyWhereNothingIsThere)
{
    brevanta::test::TempDir temp;
    const fs::path path = temp / "broker.sock";
    brevanta::test::writeText(path, "a file");

    EXPECT_EQ(TextOf([&] { unix_socket::Listen(path); }), SystemErrorText(EADDRINUSE, "bind"));
    // Listen may not clear the path before it binds, or it would delete a file that is not its
    // own.
    EXPECT_EQ(brevanta::test::readText(path), "a file");
}

// The accept loop lets in only its owner: a descriptor the kernel names no peer of must never read as root.
TEST(UnixSocket, NamesThePeerOnlyOfAConnectedSocket)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const posix::FileHandle ours(pair[0]), peers(pair[1]);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const posix::FileHandle reading(ends[0]), writing(ends[1]);

    // This process made both ends of the pair, so the peer's user is its own effective user.
    EXPECT_EQ(PeerUid(ours.fd()), ::geteuid());
    EXPECT_EQ(TextOf([] { PeerUid(-1); }), SystemErrorText(EBADF, "SO_PEERCRED"));
    // A pipe end is an open descriptor but no socket, so it fails differently from -1, and both
    // must throw rather than return a uid.
    EXPECT_EQ(TextOf([&] { PeerUid(reading.fd()); }), SystemErrorText(ENOTSOCK, "SO_PEERCRED"));
}

} // namespace
} // namespace keystead
