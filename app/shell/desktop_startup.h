#pragma once

#include "app/common/clock.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/shell/desktop_entry.h"
#include "app/studio/first_start/desktop_startup_store.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace brevanta {

class AppearanceApp;

class AppearanceController;
class BackgroundNode;
class CourseSession;
class KelvaroController;
class NativeTurnGuard;
class NetworkLink;
class ProfileOwnership;
class StopSignals;

// What the start-up takes from the world, so that tests can replace it.
struct StartupServices
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The executable's file name, for the older name of the application-support directory.
    QString executableName = QStringLiteral("brevanta");
    Clock *clock = &Clock::system();
    // Upgrades the installed security broker of the profile when needed; a failure leaves the
    // broker as it is. Unset: the in-place upgrade, with HOME from `environment`.
    std::function<QCoro::Task<>(QString profileDirectory)> upgradeSecurityBroker;
    // The folder whose assets and agent package the studio reads; empty: the running executable's folder.
    QString bundleDirectory;
    // Loads the controller, with projects and scheduled jobs when `full`. Unset: its own load.
    std::function<QCoro::Task<>(KelvaroController &controller, bool full)> loadController;
};

// The start-up of brevanta: turns the command line and the saved first-run choice into one
// running mode and owns what lives as long as the process: the profile lock, the turn journal,
// the controller and, in background mode, the node.
class DesktopStartup : public QObject
{
    Q_OBJECT

public:
    // How long the controller may take to load.
    static constexpr std::chrono::seconds loadLimit{20};
    static constexpr int blockedStatus = 78;
    static constexpr const char *runtimeMarkerName = "resource-runtime-startup.json";

    explicit DesktopStartup(StartupFlags flags, StartupServices services = {});
    ~DesktopStartup() override;

    // Runs the start-up to the mode's window (or the started node), or to the start-up failure:
    // the error window, or in background mode one line on standard error and exitRequested(78).
    QCoro::Task<> run();
    // The application's loop has ended: the agent is let go, and a start still running shows no
    // window from now on.
    void close();

    // The window shown now (the frame of its screen), if any.
    QWidget *window() const { return m_window.get(); }
    KelvaroController *controller() const { return m_controller.get(); }
    // The studio's turn journal, kept by its controller; null for a remote control.
    NativeTurnGuard *turnJournal() const { return m_turnGuard.get(); }
    // The relay link of the remote control and of the background node.
    NetworkLink *link() const { return m_link.get(); }
    BackgroundNode *node() const { return m_node.get(); }
    // The offline course of the studio, loaded before its home opens.
    CourseSession *course() const { return m_course.get(); }

signals:
    // The process should end with this status.
    void exitRequested(int status);
    // The first-run window saved a choice.
    void firstRunSettled();

private:
    // Hides and deletes a window from the event loop: it may be the sender of the running slot.
    struct LaterDeleter
    {
        void operator()(QWidget *widget) const;
    };
    using WindowPointer = std::unique_ptr<QWidget, LaterDeleter>;

    QCoro::Task<> start();
    QCoro::Task<std::optional<DesktopStartupChoice>> settleFirstRunChoice(const QString &dataDirectory);
    QCoro::Task<> completeFirstRun(DesktopStartupChoice choice);
    QCoro::Task<> upgradeSecurityBroker(QString profileDirectory);
    // Whether the studio connects the agent at start: KELVARO_AUTOCONNECT "1" or "0", else
    // whether the agent package ships in the bundle folder.
    bool autoconnect() const;
    QString bundleDirectory() const;
    QCoro::Task<> startBackgroundNode();
    void finishNode();
    void fail(const QString &description);
    // Shows the screen as the only window, in the frame of the appearance controller.
    void show(QWidget *home, const QString &title, std::optional<AppearanceTheme> base = materialTheme(courseSansFamily));
    // Shows a frame that was built whole as the only window.
    void showFrame(AppearanceApp *frame);

    StartupFlags m_flags;
    StartupServices m_services;
    WindowPointer m_splash;
    WindowPointer m_window;
    std::unique_ptr<AppearanceController> m_appearance;
    std::unique_ptr<DesktopStartupStore> m_store;
    std::optional<DesktopStartupChoice> m_firstRunChoice;
    std::unique_ptr<ProfileOwnership> m_setupLock;
    std::unique_ptr<ProfileOwnership> m_profileLock;
    std::unique_ptr<NativeTurnGuard> m_turnGuard;
    std::unique_ptr<KelvaroController> m_controller;
    std::unique_ptr<NetworkLink> m_link;
    std::unique_ptr<BackgroundNode> m_node;
    std::unique_ptr<StopSignals> m_stopSignals;
    std::unique_ptr<CourseSession> m_course;
    bool m_closed = false;
};

// The process entry: makes the application object the mode needs (none with a display for the
// background node), runs the start-up and then the event loop.
int runDesktop(int argc, char **argv);

} // namespace brevanta
