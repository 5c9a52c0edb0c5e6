#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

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
    EXPECT_EQ(brevanta::test::readText(path), "a file");
}

} // namespace
} // namespace keystead
