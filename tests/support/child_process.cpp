#include "tests/support/child_process.h"

#include "tests/support/descendants_end.h"
#include "tests/support/time_scale.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char **environ;

namespace keystead::test {

namespace {

[[noreturn]] void fail(const char *call)
{
    throw std::system_error(errno, std::generic_category(), call);
}

int statusOf(int raw)
{
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

} // namespace

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &arguments)
{
    endDescendantsWithThisProgram();
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        fail("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    m_outFd = out[0];
    m_errFd = err[0];
    if (spawned != 0) {
        errno = spawned;
        fail("posix_spawn");
    }
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    if (m_pidfd < 0)
        fail("pidfd_open");
}

ChildProcess::~ChildProcess()
{
    if (!m_status) {
        ::kill(m_pid, SIGKILL);
        int raw = 0;
        ::waitpid(m_pid, &raw, 0);
    }
    for (int fd : {m_pidfd, m_outFd, m_errFd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void ChildProcess::signal(int number) const
{
    if (!m_status)
        ::kill(m_pid, number);
}

void ChildProcess::drain(int &fd, std::string &into)
{
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + brevanta::test::scaled(limit);
    // The output pipes close when the process and everything it started have ended.
    while (!m_status || m_outFd >= 0 || m_errFd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return m_status;
        pollfd entries[3]{{m_status ? -1 : m_pidfd, POLLIN, 0}, {m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
        if (::poll(entries, 3, static_cast<int>(left.count())) < 0 && errno != EINTR)
            fail("poll");
        if (entries[1].revents)
            drain(m_outFd, m_out);
        if (entries[2].revents)
            drain(m_errFd, m_err);
        if (entries[0].revents) {
            int raw = 0;
            if (::waitpid(m_pid, &raw, 0) == m_pid)
                m_status = statusOf(raw);
        }
    }
    return m_status;
}

Finished RunToEnd(const std::string &program, const std::vector<std::string> &arguments,
                  std::chrono::milliseconds limit)
{
    ChildProcess child(program, arguments);
    const std::optional<int> status = child.wait(limit);
    if (!status)
        throw std::runtime_error(program + " still runs after the limit");
    return {*status, child.out(), child.err()};
}

} // namespace keystead::test
