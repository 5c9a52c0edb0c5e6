#include "tests/support/descendants_end.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace keystead::test {

namespace {

// The watcher, after fork in a process that may have threads: only async-signal-safe calls. It
// keeps nothing of the program's open but the read end, which ends once every writer is gone.
[[noreturn]] void watch(int readEnd)
{
    ::dup2(readEnd, STDIN_FILENO);
    ::close_range(STDIN_FILENO + 1, ~0U, 0);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
    ::kill(0, SIGKILL);
    ::_exit(0);
}

} // namespace

void endDescendantsWithThisProgram()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    if (::getpgrp() != ::getpid() && ::setpgid(0, 0) != 0)
        return;
    int ends[2];
    // Close-on-exec: no program started later holds the write end open.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    // Forked twice, so the watcher is no child of this program and waits on nothing of it.
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(ends[1]);
        if (::fork() == 0)
            watch(ends[0]);
        ::_exit(0);
    }
    ::close(ends[0]);
    if (middle > 0) {
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // The write end stays open for the program's life and closes with it.
}

} // namespace keystead::test
