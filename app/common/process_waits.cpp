#include "app/common/process_waits.h"

#include "app/common/http_exchange.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <coroutine>
#include <memory>
#include <vector>

namespace brevanta {

namespace {

// QCoro's signal awaiter takes every argument of the signal, and QProcess's state signal ends in
// a private tag that Qt hands over as a null pointer; this one takes the new state alone.
class NextStateChange
{
public:
    explicit NextStateChange(QProcess *process)
        : m_process(process)
    {
    }

    bool await_ready() const noexcept { return m_process.isNull(); }

    // Queued to a receiver of its own: the frame resumes outside the process's signal, and a
    // second change still queued is dropped with the receiver once the frame moves on.
    void await_suspend(std::coroutine_handle<> waiting)
    {
        QObject::connect(
            m_process, &QProcess::stateChanged, m_receiver.get(),
            [waiting](QProcess::ProcessState) { waiting.resume(); }, Qt::QueuedConnection);
    }

    void await_resume() const noexcept {}

private:
    QPointer<QProcess> m_process;
    // Shared: GCC 12 copies a named awaiter that QCoro's await_transform hands back, and both
    // copies must keep the receiver.
    std::shared_ptr<QObject> m_receiver = std::make_shared<QObject>();
};

} // namespace

QCoro::Task<> untilProcessStarted(QPointer<QProcess> process)
{
    while (process && process->state() == QProcess::Starting) {
        NextStateChange change(process.data());
        co_await change;
    }
}

QCoro::Task<> untilProcessEnded(QPointer<QProcess> process)
{
    while (process && process->state() != QProcess::NotRunning) {
        NextStateChange change(process.data());
        co_await change;
    }
}

void deleteWhenEnded(QProcess *process)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (application && process->thread() == application->thread()) {
        process->setParent(application);
    } else {
        // A worker thread's event loop is over before the child ends: the process goes with the thread.
        process->setParent(nullptr);
        QObject::connect(process->thread(), &QThread::finished, process, [process] { delete process; },
                         Qt::DirectConnection);
    }
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

QCoro::Task<> endRetiredProcesses(Clock &clock, std::chrono::milliseconds grace)
{
    const QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        co_return;
    std::vector<QPointer<QProcess>> running;
    for (QProcess *process : application->findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        if (process->state() != QProcess::NotRunning)
            running.emplace_back(process);
    }
    if (running.empty())
        co_return;
    const OwnedTimer deadline = clock.startTimer(grace, true);
    QObject::connect(deadline.get(), &Timer::timeout, deadline.get(), [running] {
        for (const QPointer<QProcess> &process : running) {
            if (process && process->state() != QProcess::NotRunning)
                process->kill();
        }
    });
    for (const QPointer<QProcess> &process : running)
        co_await untilProcessEnded(process);
}

void freeAfterRetiredProcesses(std::unique_ptr<QObject> owner, Clock &clock, std::chrono::milliseconds grace)
{
    QCoro::waitFor(endRetiredProcesses(clock, grace));
    // A request begun before or during the wait may still run: it ends before its owner and the
    // application object go, and what waits on it never resumes.
    HttpExchange::abandonAll();
    owner.reset();
}

} // namespace brevanta
