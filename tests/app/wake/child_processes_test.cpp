#include "tests/support/app/child_processes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace brevanta::test {
namespace {

// The wake simulation moves its clock only while no stand-in program runs: a child that has
// forked but not yet started its program must count as one, or the clock runs past its limit.
TEST(ChildProcessRuns, CountsAChildBetweenForkAndExec)
{
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        ::close(gate[1]);
        (void)!::read(gate[0], &byte, 1);
        ::_exit(0);
    }
    ::close(gate[0]);

    EXPECT_TRUE(childProcessRuns("fake_wake/"));

    ::close(gate[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(childProcessRuns("fake_wake/"));
}

} // namespace
} // namespace brevanta::test
