#include "security/broker/connection_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "security/broker/server.h"

namespace keystead {

namespace {

constexpr std::size_t kWaitingThreads = 4;

} // namespace

struct ConnectionThreads::Shared
{
    Shared(std::shared_ptr<Server> server, std::size_t maxConnections)
        : server(std::move(server)), maxConnections(maxConnections)
    {
    }

    // Serves queued connections until none is left and this thread is not needed to wait.
    void work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (queued.empty()) {
                if (stopped || waiting >= kWaitingThreads)
                    return;
                ++waiting;
                wake.wait(lock, [this] { return !queued.empty() || stopped; });
                --waiting;
                if (queued.empty())
                    return;
            }
            posix::FileHandle connection = std::move(queued.front());
            queued.pop_front();
            lock.unlock();
            server->Serve(std::move(connection));
            lock.lock();
            --served;
        }
    }

    const std::shared_ptr<Server> server;
    const std::size_t maxConnections;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<posix::FileHandle> queued;
    std::size_t served = 0; // queued or being served
    std::size_t waiting = 0;
    bool stopped = false;
};

ConnectionThreads::ConnectionThreads(std::shared_ptr<Server> server, std::size_t maxConnections)
    : m_shared(std::make_shared<Shared>(std::move(server), maxConnections))
{
}

ConnectionThreads::~ConnectionThreads()
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->stopped = true;
    m_shared->wake.notify_all();
}

void ConnectionThreads::serve(posix::FileHandle connection)
{
    Shared &shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    if (shared.served >= shared.maxConnections)
        return;
    shared.queued.push_back(std::move(connection));
    ++shared.served;
    if (shared.queued.size() <= shared.waiting) {
        // Woken after the lock is free, the thread need not wait for it once more.
        lock.unlock();
        shared.wake.notify_one();
        return;
    }
    try {
        std::thread([shared = m_shared] { shared->work(); }).detach();
    } catch (const std::system_error &) {
        shared.queued.pop_back(); // still the last: the lock is held
        --shared.served;
    }
}

} // namespace keystead
