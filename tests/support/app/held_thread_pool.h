#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace brevanta::test {

// Keeps every thread of Qt's global pool busy until release() or its end, so that work sent off
// the event loop meanwhile waits in the pool's queue and has not run.
class HeldThreadPool
{
public:
    HeldThreadPool() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int index = 0; index < m_threads; ++index)
            QThreadPool::globalInstance()->start([gate = m_gate] { gate->acquire(); });
    }
    ~HeldThreadPool() { release(); }
    HeldThreadPool(const HeldThreadPool &) = delete;
    HeldThreadPool &operator=(const HeldThreadPool &) = delete;

    void release()
    {
        if (!std::exchange(m_released, true))
            m_gate->release(m_threads);
    }

private:
    int m_threads;
    bool m_released = false;
    // Shared with the holding tasks, which may leave it after the holder went.
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
};

} // namespace brevanta::test
