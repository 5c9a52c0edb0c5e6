#include "tests/support/child_process.h"
#include "tests/support/time_scale.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace keystead::test {
namespace {

using namespace std::chrono_literals;

// The sleep a program started is gone even though that program aborted before ending it. The
// sleep is no child of this test, so its end is awaited through a process descriptor.
TEST(DescendantsEnd, AChildOfATestProgramThatAbortsGoesWithIt)
{
    ChildProcess parent(KEYSTEAD_ABANDONING_PARENT, {});
    ASSERT_EQ(parent.wait(30s), 128 + SIGABRT) << parent.err();
    const pid_t sleeper = pid_t(std::stoi(parent.out()));
    const int ended = int(::syscall(SYS_pidfd_open, sleeper, 0));
    if (ended < 0) {
        EXPECT_EQ(errno, ESRCH) << "the sleep is already gone";
        return;
    }
    pollfd watch{ended, POLLIN, 0};
    EXPECT_EQ(::poll(&watch, 1, brevanta::test::scaledMsecs(std::chrono::seconds(10))), 1) << "the sleep " << sleeper << " still runs";
    ::close(ended);
}

} // namespace
} // namespace keystead::test
