#pragma once

#include <cstddef>
#include <memory>

#include "security/posix_file.h"

namespace keystead {

class Server;

// The threads that serve connections, each one connection at a time. A thread that has
// served one waits for the next instead of ending (up to a few wait at once), since starting
// and ending a thread costs more than a short request.
class ConnectionThreads
{
public:
    ConnectionThreads(std::shared_ptr<Server> server, std::size_t maxConnections);
    // Waiting threads end; a thread busy with a connection ends after it, holding the server
    // until then.
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads &) = delete;
    ConnectionThreads &operator=(const ConnectionThreads &) = delete;

    // Hands the connection to a waiting thread or to a new one; closes it at once while
    // `maxConnections` are being served or when no thread can be started.
    void serve(posix::FileHandle connection);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace keystead
