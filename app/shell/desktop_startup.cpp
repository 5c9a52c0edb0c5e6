#include "app/shell/desktop_startup.h"

#include "app/common/tls_trust.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"
#include "app/common/process_waits.h"
#include "app/common/signalled_or_gone.h"
#include "app/common/time_limit.h"
#include "app/course/course_session.h"
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/design/appearance/appearance_font.h"
#include "app/design/kit/indicator_style.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/screen_fit.h"
#include "app/host/codex_runtime.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/host/native_turn_guard.h"
#include "app/host/profile_ownership.h"
#include "app/host/screenshot_request.h"
#include "app/network/network_link.h"
#include "app/relay/relay_base.h"
#include "app/shell/application_loop.h"
#include "app/shell/background_node.h"
#include "app/shell/coach_app.h"
#include "app/shell/startup_windows.h"
#include "app/shell/stop_signals.h"
#include "app/studio/first_start/desktop_first_run.h"
#include "app/studio/integration_settings/document_workbench.h"
#include "app/studio/integration_settings/document_worker_services.h"
#include "app/studio/integration_settings/messaging_settings.h"
#include "app/studio/network_pages/network_page.h"
#include "app/trust/broker_upgrade.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>

#include <chrono>
#include <cstdio>
#include <memory>

namespace brevanta {

namespace {

const QString frameTitle = QStringLiteral("Kelvaro");

// How long a child let go at the exit may take to end on its own before it is killed.
constexpr std::chrono::seconds retiredChildGrace{2};

} // namespace

void DesktopStartup::LaterDeleter::operator()(QWidget *widget) const
{
    widget->hide();
    widget->deleteLater();
}

DesktopStartup::DesktopStartup(StartupFlags flags, StartupServices services)
    : m_flags(flags)
    , m_services(std::move(services))
{
}

DesktopStartup::~DesktopStartup()
{
    // Outside any slot of theirs now, so the windows can go at once.
    delete m_window.release();
    delete m_splash.release();
}

QCoro::Task<> DesktopStartup::run()
{
    if (!m_flags.background) {
        m_splash.reset(new StartupSplash);
        m_splash->show();
    }
    try {
        co_await start();
    } catch (const std::exception &failure) {
        fail(failureDescription(failure));
    }
}

QCoro::Task<> DesktopStartup::start()
{
    if (m_flags.background && m_flags.remote)
        throw ValidationFailure(QStringLiteral("Выберите один режим: узел или пульт"));
    const QProcessEnvironment &environment = m_services.environment;
    const QString data = desktopDataPath(applicationSupportDirectory(environment, m_services.executableName), environment);
    m_appearance = std::make_unique<AppearanceController>(data);
    m_appearance->load();

    if (m_flags.documents) {
        show(new DocumentWorkbench(std::make_shared<DocumentWorkerServices>(data), false, {}), frameTitle);
        co_return;
    }
    if (m_flags.messagingSettings) {
        // The one window in the toolkit's default font.
        show(new MessagingSettings(data + QStringLiteral("/messaging")), frameTitle, materialTheme());
        co_return;
    }

    bool remote = m_flags.remote;
    std::optional<DesktopStartupChoice> choice;
    if (!m_flags.background && !remote) {
        choice = co_await settleFirstRunChoice(data);
        // None once the start-up went while its first run was open.
        if (!choice)
            co_return;
        remote = choice->control;
    }
    const bool activationPending = choice && !choice->control && !choice->activationComplete;

    m_profileLock = ProfileOwnership::acquire(data + (remote ? QStringLiteral("/control") : QStringLiteral("/studio")));
    const QString profile = m_profileLock->directory();
    if (!remote) {
        m_turnGuard = std::make_unique<NativeTurnGuard>(profile);
        if (m_turnGuard->pending())
            throw StateRefusal(QStringLiteral("Предыдущее задание не имеет подтверждённого результата. Запуск остановлен "
                                              "для сверки; повтор не выполнен."));
        co_await upgradeSecurityBroker(profile);
    }
    if (activationPending)
        m_store->initializePermissions(profile, *choice);

    m_controller = std::make_unique<KelvaroController>(profile, *m_services.clock);
    if (!remote)
        m_controller->keepTurnJournal(*m_turnGuard);
    QCoro::Task<> loading = m_services.loadController ? m_services.loadController(*m_controller, !remote)
                                                      : m_controller->load(!remote, !remote);
    co_await withinTimeLimit(std::move(loading), *m_services.clock, loadLimit,
                             QStringLiteral("Профиль не загрузился за 20 секунд"));

    if (remote) {
        // The network page restores the stored sign-in itself.
        m_link = std::make_unique<NetworkLink>(linkHostFor(*m_controller), relayBase(environment), true, *m_services.clock);
        auto *page = new NetworkPage(*m_link, *m_controller, *m_services.clock,
                                     NetworkPageModel::Options{.phoneLayout = true, .initialSection = NetworkPageModel::MyNetwork});
        auto *frame = new AppearanceApp(m_appearance.get(), new PageStack(page), materialTheme(inkSeededScheme(), courseSansFamily),
                                        QStringLiteral("Орвендал Пульт"));
        // The phone layout's proportions: the page's own hint opens a window a third as tall, and its cards wider than that.
        fitWindowToScreen(*frame, QSize(480, 860));
        showFrame(frame);
    } else if (m_flags.background) {
        co_await startBackgroundNode();
    } else {
        QCoro::Task<std::unique_ptr<CourseSession>> opening = CourseSession::open(data, bundleDirectory());
        m_course = co_await std::move(opening);
        if (!activationPending && autoconnect())
            co_await m_controller->connect();
        const CoachApp studio({.controller = *m_controller,
                               .course = m_course->course(),
                               .progress = m_course->progress(),
                               .appearance = m_appearance.get(),
                               .startupStore = activationPending ? m_store.get() : nullptr,
                               .clock = *m_services.clock,
                               .environment = environment});
        showFrame(studio.build());
    }
}

QString DesktopStartup::bundleDirectory() const
{
    if (!m_services.bundleDirectory.isEmpty())
        return m_services.bundleDirectory;
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
}

bool DesktopStartup::autoconnect() const
{
    const QString wanted = m_services.environment.value(QStringLiteral("KELVARO_AUTOCONNECT"));
    if (wanted == QLatin1String("1") || wanted == QLatin1String("0"))
        return wanted == QLatin1String("1");
    return QFileInfo::exists(bundledRuntimeDirectory(bundleDirectory()));
}

QCoro::Task<std::optional<DesktopStartupChoice>> DesktopStartup::settleFirstRunChoice(const QString &dataDirectory)
{
    m_store = std::make_unique<DesktopStartupStore>(dataDirectory);
    std::optional<DesktopStartupChoice> choice = m_store->read();
    if (choice)
        co_return choice;
    // Another window may have saved a choice while this one waited for the setup lock.
    m_setupLock = ProfileOwnership::acquire(dataDirectory + QStringLiteral("/setup-entry"));
    choice = m_store->read();
    if (!choice) {
        m_store->discardUnfinishedSave();
        // In the studio's own look, so that the window does not change colours once the choice is made.
        show(new DesktopFirstRun([this](DesktopStartupChoice made) { return completeFirstRun(made); }), frameTitle,
             studioTheme());
        const QPointer<DesktopStartup> alive(this);
        co_await SignalledOrGone(this, &DesktopStartup::firstRunSettled);
        if (!alive)
            co_return std::nullopt;
        choice = m_firstRunChoice;
    }
    m_setupLock.reset();
    co_return choice;
}

QCoro::Task<> DesktopStartup::completeFirstRun(DesktopStartupChoice choice)
{
    if (m_store->read())
        throw StateRefusal(QStringLiteral("Настройка уже создана в другом окне"));
    m_store->save(choice);
    m_firstRunChoice = choice;
    emit firstRunSettled();
    co_return;
}

QCoro::Task<> DesktopStartup::upgradeSecurityBroker(QString profileDirectory)
{
    try {
        QCoro::Task<> upgrading = m_services.upgradeSecurityBroker
            ? m_services.upgradeSecurityBroker(profileDirectory)
            : ensureResourceRuntime(profileDirectory, BrokerUpgradeSetup{m_services.environment, {}, pinnedBrokerDigest(), m_services.clock});
        co_await std::move(upgrading);
        co_return;
    } catch (...) {
        // The installed broker stays as it was; the marker tells an outside diagnosis so.
    }
    try {
        writeStateFile(profileDirectory + QLatin1Char('/') + QLatin1String(runtimeMarkerName),
                       R"({"state":"resource_runtime_not_activated","previous_runtime_preserved":true})", QStringLiteral(".tmp"));
    } catch (const std::exception &) {
        // A marker that cannot be written must not stop a start the failed upgrade did not stop.
    }
}

QCoro::Task<> DesktopStartup::startBackgroundNode()
{
    m_link = std::make_unique<NetworkLink>(linkHostFor(*m_controller), relayBase(m_services.environment), false,
                                           *m_services.clock);
    m_node = std::make_unique<BackgroundNode>(
        *m_controller, *m_link, [controller = m_controller.get()] { return controller->nativeTurnPending(); }, *m_services.clock);
    m_node->setFinishAction([this] { finishNode(); });
    m_stopSignals = std::make_unique<StopSignals>();
    connect(m_stopSignals.get(), &StopSignals::received, this, [this] { m_node->requestStop([this] { finishNode(); }); });
    // The restore wants the agent connected when the bridge is to be up; the entry connects nothing.
    co_await m_node->start();
}

void DesktopStartup::finishNode()
{
    m_node->close();
    m_profileLock->close();
    emit exitRequested(0);
}

void DesktopStartup::fail(const QString &description)
{
    m_setupLock.reset();
    if (m_flags.background) {
        const QByteArray line = "ORVENDAL node startup blocked: " + description.toUtf8() + '\n';
        std::fputs(line.constData(), stderr);
        std::fflush(stderr);
        emit exitRequested(blockedStatus);
        return;
    }
    show(new StartupErrorWindow(description), frameTitle);
}

void DesktopStartup::show(QWidget *home, const QString &title, std::optional<AppearanceTheme> base)
{
    showFrame(new AppearanceApp(m_appearance.get(), home, std::move(base), title));
}

void DesktopStartup::close()
{
    m_closed = true;
    // The agent ends while everything that waits on it still lives: the controller sends it SIGTERM
    // and fails its open requests, and it ends on its own before the application would kill it.
    if (m_controller)
        m_controller->dispose();
}

void DesktopStartup::showFrame(AppearanceApp *frame)
{
    // A start that goes on once the program ends (its loop quit while the start waited) opens nothing.
    if (m_closed) {
        delete frame;
        return;
    }
    frame->show();
    m_window.reset(frame);
    m_splash.reset();
}

int runDesktop(int argc, char **argv)
{
    QStringList arguments;
    for (int index = 1; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    const StartupFlags flags = StartupFlags::read(arguments);
    std::unique_ptr<QCoreApplication> application =
        flags.headless() ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    if (!flags.headless()) {
        loadCourseSans();
        // The style every window is made in, set before the first one so that none is restyled for it.
        IndicatorStyle::install();
    }
    // Before any request or socket copies the default TLS configuration.
    trustStandardCertificateVariables();
    StartupServices services;
    services.executableName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    ApplicationLoop loop;
    auto startup = std::make_unique<DesktopStartup>(flags, std::move(services));
    QObject::connect(startup.get(), &DesktopStartup::exitRequested, &loop, &ApplicationLoop::requestExit);
    startup->run();
    scheduleScreenshot(QProcessEnvironment::systemEnvironment(),
                       [&startup] { return startup ? startup->window() : nullptr; });
    const int status = loop.run();
    startup->close();
    freeAfterRetiredProcesses(std::move(startup), Clock::system(), retiredChildGrace);
    return status;
}

} // namespace brevanta
