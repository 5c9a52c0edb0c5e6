#pragma once

#include <QEventLoop>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace brevanta {

// Runs the coroutine `work` makes on a new thread with an event loop of its own, and resumes on
// the awaiting thread with its result or the exception it threw. Everything `work` creates
// (child processes, timers) lives and ends on that thread; the thread ends with the work.
template <typename Result>
QCoro::Task<Result> runOnWorkerThread(std::function<QCoro::Task<Result>()> work)
{
    struct Outcome
    {
        std::optional<Result> value;
        std::exception_ptr failure;
    };
    QPromise<Outcome> promise;
    QFuture<Outcome> future = promise.future();
    QThread *thread = QThread::create([work = std::move(work), promise = std::move(promise)]() mutable {
        Outcome outcome;
        QEventLoop loop;
        bool done = false;
        auto body = [&]() -> QCoro::Task<> {
            try {
                // Named before the await: GCC 12 destroys a temporary of a co_await expression twice.
                QCoro::Task<Result> running = work();
                outcome.value.emplace(co_await running);
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            done = true;
            loop.quit();
        };
        QCoro::Task<> running = body();
        if (!done)
            loop.exec();
        promise.start();
        promise.addResult(std::move(outcome));
        promise.finish();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    Outcome outcome = co_await future;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return std::move(*outcome.value);
}

} // namespace brevanta
