#include "tests/support/ask_as_user.h"

#include "tests/support/time_scale.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace keystead::test {

namespace {

constexpr int kCouldNotAsk = 2;

// The child: only calls that are safe after fork in a process with threads.
[[noreturn]] void askInChild(const char *socket, std::string_view request, uid_t uid, int out)
{
    if (::setgid(uid) != 0 || ::setuid(uid) != 0)
        ::_exit(kCouldNotAsk);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket, sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        ::_exit(kCouldNotAsk);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        ::write(out, buffer, static_cast<std::size_t>(got));
    ::_exit(0);
}

// Everything the child writes until it closes the pipe, or nothing after the limit.
std::optional<std::string> drain(int in, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + brevanta::test::scaled(limit);
    std::string all;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{in, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got <= 0)
            return all;
        all.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

std::optional<std::string> AskAsUser(const std::filesystem::path &socket, std::string_view request, uid_t uid)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        askInChild(socket.c_str(), request, uid, pipe[1]);
    }
    ::close(pipe[1]);
    std::optional<std::string> reply = child > 0 ? drain(pipe[0], std::chrono::seconds(20)) : std::nullopt;
    ::close(pipe[0]);
    if (child < 0)
        return std::nullopt;
    if (!reply)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return reply;
}

} // namespace keystead::test
