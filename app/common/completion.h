#pragma once

#include <coroutine>
#include <utility>
#include <vector>

namespace brevanta {

// A one-shot signal that any number of coroutines await: those waiting when it completes, and
// any that await it later, go on at once. They are resumed inside complete(), in the order
// they began to wait.
class Completion
{
public:
    Completion() = default;
    Completion(const Completion &) = delete;
    Completion &operator=(const Completion &) = delete;

    bool completed() const { return m_completed; }

    void complete()
    {
        if (std::exchange(m_completed, true))
            return;
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            waiter.resume();
    }

    struct Awaiter
    {
        Completion &completion;

        bool await_ready() const noexcept { return completion.m_completed; }
        void await_suspend(std::coroutine_handle<> handle) { completion.m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    Awaiter operator co_await() { return Awaiter{*this}; }

private:
    bool m_completed = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace brevanta
