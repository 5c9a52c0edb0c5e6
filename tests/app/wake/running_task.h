#pragma once

#include "tests/support/app/wait_until.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace brevanta::test {

// A task started by a test that goes on moving a manual clock while it runs.
template <typename T>
class RunningTask
{
public:
    explicit RunningTask(QCoro::Task<T> task) : m_state(std::make_shared<State>())
    {
        follow(std::move(task), m_state);
    }

    bool done() const { return m_state->done; }
    // Waits (in real time, for events only) until the task has ended.
    bool finish() const
    {
        return waitUntil([state = m_state] { return state->done; });
    }
    // The task's result; rethrows its failure.
    T result() const
    {
        if (!m_state->done)
            throw std::logic_error("the task has not ended");
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return *m_state->value;
    }

private:
    struct State
    {
        bool done = false;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };

    static QCoro::Task<> follow(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }

    std::shared_ptr<State> m_state;
};

} // namespace brevanta::test
