#include "security/broker/accept_loop.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "security/broker/connection_threads.h"
#include "security/broker/listener.h"
#include "security/broker/peer_credentials.h"
#include "security/broker/server.h"
#include "security/broker/shutdown_signals.h"
#include "security/broker/unix_socket.h"

namespace keystead {

namespace {

bool peerIs(int socket, uid_t owner)
{
    try {
        return PeerUid(socket) == owner;
    } catch (const std::system_error &) {
        return false;
    }
}

// Waits for a connection or a signal: false once shutdown was asked for, or when the wait itself
// fails, which ends the service in order as a failed accept does.
bool waitForConnection(Listener &listener, int signals, WaitForEvents wait)
{
    for (;;) {
        pollfd entries[2]{{listener.fd(), POLLIN, 0}, {signals, POLLIN, 0}};
        if (wait(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if ((entries[1].revents & POLLIN) && ShutdownRequested(signals))
            return false;
        if (entries[0].revents != 0)
            return true;
    }
}

} // namespace

void AcceptConnections(Listener &listener, const std::shared_ptr<Server> &server, int signals, uid_t owner,
                       std::size_t maxConnections, WaitForEvents wait)
{
    ConnectionThreads threads(server, maxConnections);
    for (;;) {
        if (!waitForConnection(listener, signals, wait)) {
            listener.close();
            return;
        }
        posix::FileHandle connection;
        try {
            connection = unix_socket::Accept(listener.fd());
        } catch (const std::system_error &) {
            return;
        }
        if (peerIs(connection.fd(), owner))
            threads.serve(std::move(connection));
    }
}

} // namespace keystead
