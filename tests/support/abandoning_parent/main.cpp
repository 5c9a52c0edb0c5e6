// Starts a long sleep as a test would, prints its pid and aborts without ending it, for the test
// that a child never outlives its test program.
#include "tests/support/child_process.h"

#include <cstdio>
#include <cstdlib>

int main()
{
    const keystead::test::ChildProcess sleeper("/bin/sleep", {"600"});
    std::printf("%d\n", int(sleeper.pid()));
    std::fflush(stdout);
    std::abort();
}
