#include "tests/support/app/child_processes.h"

#include "tests/support/app/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brevanta::test {

namespace {

// A child that ended and that no QProcess of this test reaps (one forked otherwise) is not waited
// for longer than this.
constexpr std::chrono::seconds reapLimit(5);

std::vector<pid_t> childProcesses()
{
    std::vector<pid_t> children;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : list.readAll().simplified().split(' ')) {
            if (!pid.isEmpty())
                children.push_back(pid_t(pid.toInt()));
        }
    }
    return children;
}

// The command line of child `pid`, its arguments apart by NUL bytes; empty once it has ended.
QByteArray commandLineOf(pid_t pid)
{
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return commandLine.open(QIODevice::ReadOnly) ? commandLine.readAll() : QByteArray();
}

// A descriptor that becomes readable when the process ends; -1 when it has already gone.
int processDescriptor(pid_t pid)
{
    return int(syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

void waitForChildProcessesToEnd(std::chrono::milliseconds limit)
{
    QEventLoop loop;
    std::vector<std::unique_ptr<QSocketNotifier>> running;
    int left = 0;
    for (const pid_t pid : childProcesses()) {
        const int descriptor = processDescriptor(pid);
        if (descriptor < 0)
            continue;
        auto notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, [&left, &loop, notifier = notifier.get()] {
            notifier->setEnabled(false);
            if (--left == 0)
                loop.quit();
        });
        running.push_back(std::move(notifier));
        ++left;
    }
    if (left > 0) {
        QTimer::singleShot(scaled(limit), &loop, &QEventLoop::quit);
        loop.exec();
    }
    for (const auto &notifier : running)
        ::close(int(notifier->socket()));
    if (left > 0)
        throw std::runtime_error("a child process did not end in time");
    // Once the QProcess objects took their ends, what waited on them runs: no chain of the test
    // stays suspended on a child that is gone.
    (void)waitUntil([] { return childProcesses().empty(); }, reapLimit);
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void endChildProcesses(const std::vector<pid_t> &pids, std::chrono::milliseconds limit)
{
    const std::vector<pid_t> children = childProcesses();
    for (const pid_t pid : pids) {
        if (std::find(children.begin(), children.end(), pid) != children.end())
            ::kill(pid, SIGTERM);
    }
    waitForChildProcessesToEnd(limit);
}

std::vector<pid_t> processIdsIn(const std::string &text)
{
    std::vector<pid_t> pids;
    for (const QByteArray &line : QByteArray::fromStdString(text).split('\n')) {
        bool number = false;
        const int pid = line.trimmed().toInt(&number);
        if (number && pid > 0)
            pids.push_back(pid_t(pid));
    }
    return pids;
}

bool childProcessRuns(QByteArrayView text)
{
    const QByteArray own = commandLineOf(::getpid());
    for (const pid_t pid : childProcesses()) {
        // A child that ended keeps an empty command line until this process takes its end, and one
        // between fork and exec still shows this program's: either may yet be the one asked for.
        const QByteArray line = commandLineOf(pid);
        if (line.isEmpty() || line == own || line.contains(text))
            return true;
    }
    return false;
}

} // namespace brevanta::test
