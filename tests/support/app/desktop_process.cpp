#include "tests/support/app/desktop_process.h"

#include "tests/support/app/refused_programs.h"
#include "tests/support/time_scale.h"

#include <QDeadlineTimer>
#include <QFile>

namespace brevanta::test {

DesktopProcess::DesktopProcess(const std::filesystem::path &home)
    : m_environment(QProcessEnvironment::systemEnvironment())
{
    for (const char *name : {"KELVARO_DATA_DIR", "XDG_DATA_HOME", "KELVARO_AUTOCONNECT", "KELVARO_PROJECT_ROOTS", "DISPLAY"})
        m_environment.remove(QString::fromLatin1(name));
    m_environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(BREVANTA_WINDOW_PROBE));
    // A sanitized build would otherwise refuse a library loaded ahead of its runtime.
    m_environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    // Whatever started it, the program never runs a real system program of this machine.
    refuseSystemPrograms(m_environment);
}

DesktopProcess::~DesktopProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10'000)) {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }
}

void DesktopProcess::setVariable(const QString &name, const QString &value)
{
    m_environment.insert(name, value);
}

void DesktopProcess::start(const QStringList &arguments)
{
    m_process.setProcessEnvironment(m_environment);
    m_process.start(QStringLiteral(BREVANTA_EXECUTABLE), arguments);
    if (!m_process.waitForStarted(scaledMsecs(std::chrono::seconds(30))))
        throw std::runtime_error("brevanta did not start");
}

void DesktopProcess::readReports()
{
    m_pending += m_process.readAllStandardOutput();
    m_standardError += m_process.readAllStandardError();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        Json report = Json::parse(line.toStdString(), nullptr, false);
        if (report.is_object())
            m_reports.push_back(std::move(report));
    }
}

std::optional<Json> DesktopProcess::waitForReport(const std::function<bool(const Json &)> &accept,
                                                  std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(scaled(limit));
    while (true) {
        readReports();
        for (; m_seen < m_reports.size(); ++m_seen) {
            if (accept(m_reports[m_seen]))
                return m_reports[m_seen++];
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return std::nullopt;
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

std::optional<Json> DesktopProcess::waitForWindow(std::chrono::milliseconds limit)
{
    return waitForReport([](const Json &report) { return report.value("event", "") == "window"; }, limit);
}

bool DesktopProcess::waitForIdle(std::chrono::milliseconds limit)
{
    return waitForReport([](const Json &report) { return report.value("event", "") == "idle"; }, limit).has_value();
}

std::optional<Json> DesktopProcess::shownWindows(std::chrono::milliseconds limit)
{
    m_process.write("windows\n");
    const std::optional<Json> answer
        = waitForReport([](const Json &report) { return report.value("event", "") == "windows"; }, limit);
    return answer ? std::optional(answer->value("windows", Json::array())) : std::nullopt;
}

std::optional<int> DesktopProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (!m_process.waitForFinished(scaledMsecs(limit)) && m_process.state() != QProcess::NotRunning)
        return std::nullopt;
    readReports();
    if (m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

void DesktopProcess::terminate()
{
    m_process.terminate();
}

void DesktopProcess::closeWindows()
{
    m_process.write("close\n");
}

void DesktopProcess::resizeWindows(int width, int height)
{
    m_process.write(QStringLiteral("resize %1 %2\n").arg(width).arg(height).toUtf8());
}

std::vector<int> DesktopProcess::scrollBarHeights(std::chrono::milliseconds limit)
{
    m_process.write("bars\n");
    const std::optional<Json> answer
        = waitForReport([](const Json &report) { return report.value("event", "") == "bars"; }, limit);
    std::vector<int> heights;
    if (answer) {
        for (const Json &height : answer->value("heights", Json::array()))
            heights.push_back(height.get<int>());
    }
    return heights;
}

bool DesktopProcess::click(const QString &name, std::chrono::milliseconds limit)
{
    m_process.write("click " + name.toUtf8() + "\n");
    const std::optional<Json> answer
        = waitForReport([](const Json &report) { return report.value("event", "") == "clicked"; }, limit);
    return answer && answer->value("found", false);
}

std::chrono::milliseconds DesktopProcess::mainThreadRunnableTime() const
{
    QFile schedstat(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid()));
    if (!schedstat.open(QIODevice::ReadOnly))
        return std::chrono::milliseconds::max();
    // Nanoseconds on a processor, then nanoseconds waiting in its run queue.
    const QList<QByteArray> fields = schedstat.readAll().trimmed().split(' ');
    if (fields.size() < 2)
        return std::chrono::milliseconds::max();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(fields[0].toLongLong() + fields[1].toLongLong()));
}

QString DesktopProcess::standardError()
{
    readReports();
    return QString::fromUtf8(m_standardError);
}

} // namespace brevanta::test
