/*
 * Runs AcceptConnections against real Unix sockets and watches from the client side who is served,
 * who is closed unserved and how the loop ends. RunningLoop sets up the server, the socket, the
 * signal descriptor and finally the thread, and its stop sends SIGUSR1 and joins. The last test
 * instead calls the loop on its own thread with a wait function that fails. Refusal shows up as an
 * empty reply, because the connection is closed before anything is written.
 */
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "security/broker/accept_loop.h"
#include "security/broker/listener.h"
#include "security/broker/unix_socket.h"
#include "tests/security/broker/broker_fixture.h"
#include "tests/support/ask_as_user.h"

namespace keystead {
namespace {

namespace fs = std::filesystem;
using test::BrokerFixture;
using test::OpRequest;
using test::RequestLine;
using test::SocketClient;

// The accept loop on a thread of its own, stopped by SIGUSR1 through a signal descriptor
// of this test, over a socket in a directory that any user may reach.
class RunningLoop
{
public:
    RunningLoop(const BrokerFixture &broker, std::size_t maxConnections)
        : m_server(broker.open()), m_socketPath(broker.temp / "open" / "broker.sock")
    {
        fs::create_directory(broker.temp / "open");
        // Reaching a socket takes search permission on each directory above it, so both levels are
        // opened. Another user's connection then gets as far as the loop, which is given the user
        // id to compare with.
        fs::permissions(broker.temp.path(), fs::perms::all);
        fs::permissions(broker.temp / "open", fs::perms::all);
        // The socket has to exist before its mode can be widened; on Linux, connecting needs write
        // permission on the socket file.
        m_listener = std::make_unique<Listener>(unix_socket::Listen(m_socketPath), m_socketPath);
        ::chmod(m_socketPath.c_str(), 0666);

        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        // SIGUSR1 must be blocked before the thread starts, because a new thread inherits the
        // mask. Unblocked, its default action would end the test process instead of making the
        // descriptor readable.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        m_signals = posix::FileHandle(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        // Started last, since the thread uses the listener, the server and the descriptor through
        // this.
        m_thread = std::thread([this, maxConnections] {
            AcceptConnections(*m_listener, m_server, m_signals.fd(), ::geteuid(), maxConnections);
        });
    }
    ~RunningLoop() { stop(); }

    const fs::path &socket() const { return m_socketPath; }

    void stop()
    {
        // Makes a second call harmless: a test may stop the loop itself, and the destructor calls
        // stop again.
        if (!m_thread.joinable())
            return;
        ::kill(::getpid(), SIGUSR1);
        // The join comes before the members are destroyed, so the loop never sees a closed
        // descriptor or a missing listener.
        m_thread.join();
    }

private:
    std::shared_ptr<Server> m_server;
    fs::path m_socketPath;
    std::unique_ptr<Listener> m_listener;
    posix::FileHandle m_signals;
    std::thread m_thread;
};

TEST(AcceptLoop, ClosesConnectionsBeyondItsLimitAtOnce)
{
    BrokerFixture f;
    RunningLoop loop(f, 2);
    // These two send nothing yet, so each holds one of the two slots while the third connects.
    SocketClient first(loop.socket());
    SocketClient second(loop.socket());

    SocketClient third(loop.socket());
    third.send(RequestLine(OpRequest("status")));
    EXPECT_EQ(third.readUntilClosed(), "") << "closed without being served";

    first.send(RequestLine(OpRequest("status")));
    EXPECT_NE(first.readUntilClosed().find("\"device\":\"dev1\""), std::string::npos);
    second.send(RequestLine(OpRequest("status")));
    EXPECT_NE(second.readUntilClosed().find("\"device\":\"dev1\""), std::string::npos);

    // Both slots are free again once their threads have finished.
    std::string reply;
    // A client may see its connection closed shortly before the slot is released. An empty reply
    // therefore means trying again, up to 1000 times.
    for (int attempt = 0; attempt < 1000 && reply.empty(); ++attempt)
        reply = test::Ask(loop.socket(), RequestLine(OpRequest("status")));
    EXPECT_NE(reply.find("\"device\":\"dev1\""), std::string::npos);
}

// Threads that finished a connection wait for the next one; more connections at once than
// threads waiting must each still get a thread, whatever order they speak in.
TEST(AcceptLoop, ServesEveryOpenConnectionAfterEarlierOnesWereServed)
{
    BrokerFixture f;
    RunningLoop loop(f, kMaxConnections);
    for (int round = 0; round < 3; ++round)
        ASSERT_NE(test::Ask(loop.socket(), RequestLine(OpRequest("status"))), "");

    std::vector<std::unique_ptr<SocketClient>> clients;
    for (int index = 0; index < 8; ++index)
        clients.push_back(std::make_unique<SocketClient>(loop.socket()));
    // Answers are read in reverse order of connecting. If the last client had to wait for a thread
    // held by the first, which has not spoken yet, its read would not complete.
    for (auto client = clients.rbegin(); client != clients.rend(); ++client) {
        (*client)->send(RequestLine(OpRequest("status")));
        EXPECT_NE((*client)->readUntilClosed().find("\"device\":\"dev1\""), std::string::npos);
    }
}

TEST(AcceptLoop, StopsOnTheSignalAndRemovesTheSocket)
{
    BrokerFixture f;
    RunningLoop loop(f, kMaxConnections);
    ASSERT_NE(test::Ask(loop.socket(), RequestLine(OpRequest("status"))), "");
    loop.stop();
    // symlink_status examines the path itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(loop.socket())));
}

TEST(AcceptLoop, ClosesAPeerOfAnotherUserWithoutAWord)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can act as another user here";
    BrokerFixture f;
    RunningLoop loop(f, kMaxConnections);
    EXPECT_EQ(test::AskAsUser(loop.socket(), RequestLine(OpRequest("status")), 65534), "");
    // Also shows that refusing a peer does not end the loop.
    EXPECT_NE(test::Ask(loop.socket(), RequestLine(OpRequest("status"))), "") << "its own user is served";
}

// Has the signature of poll and fails as poll does, with -1 and errno set. ENOMEM is not an
// interruption, which a loop could simply retry.
int failingWait(pollfd *, nfds_t, int)
{
    errno = ENOMEM;
    return -1;
}

// A wait for connections that fails ends the service in order instead of throwing past the
// server's close.
TEST(AcceptLoop, AFailedWaitEndsTheLoopAndClosesTheListener)
{
    BrokerFixture f;
    const std::shared_ptr<Server> server = f.open();
    const fs::path path = f.temp / "waits.sock";
    Listener listener(unix_socket::Listen(path), path);
    // Nothing is written to this pipe and its write end stays open during the call, so the loop
    // can end only through the failing wait.
    int signals[2];
    ASSERT_EQ(::pipe(signals), 0);

    EXPECT_NO_THROW(AcceptConnections(listener, server, signals[0], ::geteuid(), kMaxConnections, failingWait));
    ::close(signals[0]);
    ::close(signals[1]);

    // The listener is still in scope here, so the socket was removed during the call and not by
    // the destructor.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the listener was closed";
}

} // namespace
} // namespace keystead
