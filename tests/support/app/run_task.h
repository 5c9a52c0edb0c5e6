#pragma once

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "tests/support/time_scale.h"

namespace brevanta::test {

namespace detail {

template <typename T>
struct TaskState {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    QEventLoop *loop = nullptr;
    std::optional<Stored> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value = true;
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    if (state->loop)
        state->loop->quit();
}

} // namespace detail

// Runs a coroutine to completion on a nested event loop so that a test can await the
// application's asynchronous operations. A task still running after `limit` (stretched by the
// time scale) throws instead of hanging the test; its exception, if any, is rethrown here.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    auto state = std::make_shared<detail::TaskState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    auto driver = detail::drive<T>(std::move(task), state);
    if (!state->value && !state->error) {
        QTimer::singleShot(scaled(limit), &loop, &QEventLoop::quit);
        loop.exec();
    }
    state->loop = nullptr;
    if (state->error)
        std::rethrow_exception(state->error);
    if (!state->value)
        throw std::runtime_error("task did not finish within its limit");
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace brevanta::test
