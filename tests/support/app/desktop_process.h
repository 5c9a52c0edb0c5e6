#pragma once

#include "app/common/json.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace brevanta::test {

// The real brevanta program as a child process, on the offscreen platform, with a home of its
// own and the window probe preloaded. Every wait has an upper bound; a process still running at
// the end is stopped by its pid (SIGTERM, then SIGKILL).
class DesktopProcess
{
public:
    // `home` becomes HOME; the data directory is KELVARO_DATA_DIR when set with setVariable.
    explicit DesktopProcess(const std::filesystem::path &home);
    ~DesktopProcess();
    DesktopProcess(const DesktopProcess &) = delete;
    DesktopProcess &operator=(const DesktopProcess &) = delete;

    void setVariable(const QString &name, const QString &value);
    void start(const QStringList &arguments);

    // The first probe report that `accept` takes, reading on as needed; none when the time runs
    // out or the process ends first.
    std::optional<Json> waitForReport(const std::function<bool(const Json &)> &accept,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The first window shown, and the moment the event loop first waited.
    std::optional<Json> waitForWindow(std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool waitForIdle(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Every window shown now, each {"title", "texts"}, as the probe answers when asked; none when
    // it gave no answer in time.
    std::optional<Json> shownWindows(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The exit status, or none when the process is still running at the limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Sends SIGTERM to the process.
    void terminate();
    // Closes every window of the process, as a person would.
    void closeWindows();
    // Resizes every window the process shows now.
    void resizeWindows(int width, int height);
    // The window heights at which the scroll bar of a main scroll area of a window shown comes or
    // goes at the window's width now; empty when the probe gave no answer in time.
    std::vector<int> scrollBarHeights(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Presses the first button shown whose name, text or accessible name is `name`, or the tab of
    // that text; false when there was none or the probe gave no answer in time.
    bool click(const QString &name, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The time the process's main thread has so far spent on a processor or waiting for one: a
    // thread that spins adds all of the time passed whatever the machine's load, one at rest little.
    std::chrono::milliseconds mainThreadRunnableTime() const;

    QString standardError();
    qint64 pid() const { return m_process.processId(); }

private:
    void readReports();

    QProcess m_process;
    QProcessEnvironment m_environment;
    QByteArray m_pending;
    std::vector<Json> m_reports;
    std::size_t m_seen = 0;
    QByteArray m_standardError;
};

} // namespace brevanta::test
