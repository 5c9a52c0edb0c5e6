#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace keystead {

class Listener;
class Server;

// Connections served at once; a further one is closed at once.
constexpr std::size_t kMaxConnections = 256;

// poll(2), or a stand-in that fails as poll may.
using WaitForEvents = int (*)(pollfd *entries, nfds_t count, int timeout);

// Accepts connections and serves each on a thread of its own until a shutdown signal can
// be read from `signals` (which closes the listener), or waiting or an accept fails. Only peers that run
// under the user id `owner` are served (the broker's own user, or the owner uid of protected
// mode); any other is closed without a word. Connection threads may outlive the loop; they
// hold the server.
void AcceptConnections(Listener &listener, const std::shared_ptr<Server> &server, int signals, uid_t owner,
                       std::size_t maxConnections = kMaxConnections, WaitForEvents wait = ::poll);

} // namespace keystead
