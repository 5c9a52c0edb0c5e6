#include "tests/support/broker_process.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "tests/support/socket_client.h"
#include "tests/support/time_scale.h"

namespace keystead::test {

namespace {

std::vector<std::string> serveArguments(const std::filesystem::path &directory, std::vector<std::string> extra)
{
    std::vector<std::string> arguments{"--directory", directory.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// The broker makes its socket private right after it starts listening (and after handing it
// to its owner in protected mode); a socket left by a broker that is gone looks the same but
// refuses connections.
bool listening(const std::filesystem::path &socket)
{
    struct stat info {};
    if (::lstat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || (info.st_mode & 0777) != 0600)
        return false;
    try {
        SocketClient probe(socket);
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

} // namespace

BrokerProcess::BrokerProcess(const std::filesystem::path &directory, std::vector<std::string> extraArguments)
    : m_socket(directory / "broker.sock"),
      m_process(KEYSTEAD_BINARY, serveArguments(directory, std::move(extraArguments)))
{
}

BrokerProcess::BrokerProcess(const std::string &program, const std::filesystem::path &directory,
                             const std::filesystem::path &socket, std::vector<std::string> extraArguments)
    : m_socket(socket), m_process(program, serveArguments(directory, std::move(extraArguments)))
{
}

bool BrokerProcess::waitUntilListening(std::chrono::milliseconds limit)
{
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, m_socket.parent_path().c_str(), IN_CREATE | IN_ATTRIB);
    const auto deadline = std::chrono::steady_clock::now() + brevanta::test::scaled(limit);
    bool ready = false;
    for (;;) {
        ready = listening(socket());
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (ready || left.count() <= 0)
            break;
        pollfd entries[2]{{watch, POLLIN, 0}, {m_process.exitEvent(), POLLIN, 0}};
        ::poll(entries, 2, static_cast<int>(left.count()));
        if (entries[1].revents)
            break;
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
    }
    ::close(watch);
    return ready;
}

} // namespace keystead::test
