/*
 * Runs the desktop start-up inside the test process over a temporary data directory and checks
 * which window, controller, link, files and exit status follow from given flags and saved files. A
 * test first writes its files and adjusts the shared services, then starts, since the start-up is
 * built from those services. The outcome is read from the window's labels, from the files on disk
 * and from the recorded exit status. Steps that end later are awaited by polling the event loop,
 * and the twenty-second limit is reached by moving a manual clock. Tests whose start-up has a
 * network link dispose of it and settle its requests before they end.
 */
#include "app/course/course_session.h"
#include "app/design/appearance/appearance_app.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/native_turn_guard.h"
#include "app/network/network_link.h"
#include "app/common/signalled_or_gone.h"
#include "app/shell/background_node.h"
#include "app/shell/desktop_startup.h"
#include "app/studio/first_start/desktop_first_run.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/signed_in_control_relay.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_scale.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;
using test::readText;
using test::writeText;

// What a failed broker upgrade leaves in resource-runtime-startup.json. It is compared as text, so
// the order of the keys and the lack of spaces count as well.
const std::string marker = R"({"state":"resource_runtime_not_activated","previous_runtime_preserved":true})";
// A complete saved choice: with it the start skips the first run and, as activation is complete,
// opens the studio home instead of the setup steps. One test also compares the file with it byte
// for byte.
const std::string studioChoice =
    R"({"schema":1,"language":"ru","mode":"assistant","activation_complete":true,"full_access":false})";
// A journal with an unfinished turn, in the same layout the turn journal writes itself. Found at
// start, it stops the studio.
const std::string pendingTurn = R"({"schema":1,"pending":true,"thread_id":"t","turn_id":"u"})";

// The start-up in this process, over a data directory of its own.
class DesktopStartupTest : public testing::Test
{
protected:
    // The data directory is only named here, not created, so a test that puts files in it before
    // the start must create it first. These variables go into the services' own environment; a few
    // tests change the process environment instead, through ScopedEnvironment.
    DesktopStartupTest()
    {
        m_services.environment.insert("HOME", qpath(dir.path()));
        m_services.environment.insert("KELVARO_DATA_DIR", qpath(data()));
        // Time for the start-up moves when a test advances this clock, so a time limit can be
        // reached without waiting for it.
        m_services.clock = &clock;
        // The studio reads the course shipped beside the built program.
        m_services.bundleDirectory = QFileInfo(QStringLiteral(BREVANTA_EXECUTABLE)).absolutePath();
    }

    // What a start-up left waiting when it went ends on the event loop.
    ~DesktopStartupTest() override { EXPECT_TRUE(test::settlePendingWork()); }

    fs::path data() const { return dir / "data"; }
    fs::path studio() const { return data() / "studio"; }

    // Runs the start until it first has to wait, then handles the events queued so far. The task
    // from run() is dropped, which does not cancel it: a QCoro task begins at once and goes on
    // without its handle. Whatever takes longer must be awaited with waitUntil. Changes to
    // m_services belong before this call.
    std::unique_ptr<DesktopStartup> start(const QStringList &arguments)
    {
        auto startup = std::make_unique<DesktopStartup>(StartupFlags::read(arguments), m_services);
        // Connected before run(), so that an exit asked for during the run itself is recorded too.
        QObject::connect(startup.get(), &DesktopStartup::exitRequested, [this](int status) { exitStatus = status; });
        startup->run();
        QCoreApplication::processEvents();
        return startup;
    }

    // The first-run screen in the window shown now, or null.
    static DesktopFirstRun *firstRunOf(const DesktopStartup &startup)
    {
        // qobject_cast gives null for null, so no window, a window of another kind and a frame
        // with another home all come back as null.
        auto *frame = qobject_cast<AppearanceApp *>(startup.window());
        return frame ? qobject_cast<DesktopFirstRun *>(frame->home()) : nullptr;
    }

    // Check boxes and radio buttons take clicks only on their indicator and text.
    static void clickIndicator(QAbstractButton *button)
    {
        // Eight pixels from the left edge and halfway down lands on the indicator. The default
        // target, the middle of the widget, can fall on the empty space after a short text.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }

    // Clicks through the language step to the choice of this computer's use.
    static void continueToTheChoice(DesktopFirstRun &firstRun)
    {
        // A failed ASSERT here returns from this helper only; the calling test goes on.
        // isVisibleTo asks whether the button would show within the screen, whatever the state of
        // the window around it.
        QTest::mouseClick(firstRun.continueButton(), Qt::LeftButton);
        ASSERT_TRUE(firstRun.submitButton()->isVisibleTo(&firstRun));
    }

    // Fails the relay requests of the start-up's link while the test's relay still runs.
    static void endLinkWork(DesktopStartup &startup)
    {
        // The link goes first, so that its open requests end and the settling that follows has
        // something finite to wait for. The start-up must have a link, as the pointer is not
        // checked.
        startup.link()->dispose();
        EXPECT_TRUE(test::settlePendingWork());
    }

    // Joins the window title and the text of each label below it with bars: the title "Kelvaro"
    // and one label "x" give "Kelvaro|x". Without a window the result is empty. Hidden labels are
    // included, so finding a text does not prove that it is on screen. A test that compares the
    // whole string also rules out further labels.
    static QString windowText(const DesktopStartup &startup)
    {
        QStringList texts;
        if (startup.window()) {
            texts.append(startup.window()->windowTitle());
            for (const QLabel *label : startup.window()->findChildren<QLabel *>())
                texts.append(label->text());
        }
        return texts.join(QLatin1Char('|'));
    }

    // Runs the event loop until `done` holds, at most ten seconds stretched by the time scale; it
    // asks often, since some of what it awaits ends on another thread without an event here.
    static bool waitUntil(const std::function<bool()> &done)
    {
        // The condition is asked every five milliseconds of real time, not of the manual clock. It
        // is asked once more after the loop ends, so one that comes true right at the limit still
        // counts; it must therefore stay true once it holds.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        poll.start(5);
        // With the loop as its context, this timer is dropped when the loop goes, so an early
        // success leaves no late quit behind.
        QTimer::singleShot(test::scaled(std::chrono::seconds(10)), &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    }

    // Members are destroyed in reverse order: the directory outlasts everything that names paths
    // in it, and the clock outlasts the services that point to it.
    test::TempDir dir;
    test::ManualClock clock;
    StartupServices m_services;
    // Empty until an exit is requested. EXPECT_FALSE(exitStatus) therefore means that no exit was
    // asked for; a recorded status of 0 would fail it.
    std::optional<int> exitStatus;
};

TEST_F(DesktopStartupTest, OpensTheStudioOnASavedChoiceAndJournalsTurnsThroughTheController)
{
    fs::create_directories(data());
    writeText(data() / "desktop-startup.json", studioChoice);
    auto startup = start({});

    EXPECT_TRUE(windowText(*startup).contains(QStringLiteral("Вы придумываете."))) << "the studio home";
    KelvaroController *controller = startup->controller();
    ASSERT_NE(controller, nullptr);
    // The expected path is made canonical because the temporary directory may itself be reached
    // through a link. canonical() throws for a missing path, so this also needs the start to have
    // created the studio folder.
    EXPECT_EQ(controller->state().directory, qpath(fs::canonical(studio())));

    NativeTurnGuard *journal = startup->turnJournal();
    ASSERT_NE(journal, nullptr);
    EXPECT_FALSE(controller->nativeTurnPending());
    // begin() names the thread and bind() adds the turn, which is why the file below holds both
    // ids. The controller is told nothing directly: its pending state must follow from the journal
    // alone.
    journal->begin("thread-2");
    journal->bind("thread-2", "turn-2");
    EXPECT_TRUE(controller->nativeTurnPending());
    EXPECT_EQ(readText(studio() / "node-turn.json"), R"({"schema":1,"pending":true,"thread_id":"thread-2","turn_id":"turn-2"})");
    journal->complete("thread-2", QStringLiteral("turn-2"));
    EXPECT_FALSE(controller->nativeTurnPending());
    // The marker belongs to a failed upgrade and must not appear after an ordinary start.
    EXPECT_FALSE(fs::exists(studio() / "resource-runtime-startup.json"));
}

TEST_F(DesktopStartupTest, TheStudioLoadsTheCourseAndItsProgressOrEndsInTheErrorWindow)
{
    // Progress lies in its own folder under the data directory, beside the studio folder and not
    // inside it.
    fs::create_directories(data() / "kelvaro");
    writeText(data() / "desktop-startup.json", studioChoice);
    writeText(data() / "kelvaro" / "progress.json",
              R"({"schema":1,"courseVersion":"2.0.0","exercises":[],"checks":{},"challenges":[],"notes":{},)"
              R"("lastLesson":"L04","os":"Windows"})");
    auto startup = start({});
    ASSERT_NE(startup->course(), nullptr);
    EXPECT_EQ(startup->course()->course().lessons().size(), 8u);
    EXPECT_EQ(startup->course()->progress().progress().lastLesson, QStringLiteral("L04"));

    // The first start-up is gone before the second opens the same data directory. Only the bundle
    // changes between them, so the error can come from nothing but the absent course assets.
    startup.reset();
    m_services.bundleDirectory = qpath(dir / "no-assets");
    startup = start({});
    EXPECT_EQ(startup->course(), nullptr);
    EXPECT_TRUE(windowText(*startup).startsWith(QStringLiteral("Kelvaro|Не удалось открыть Kelvaro.\nФайл не найден: ")))
        << windowText(*startup).toStdString();
}

TEST_F(DesktopStartupTest, TheStudioConnectsTheAgentWhenAskedOrShippedOnceItsActivationIsComplete)
{
    // The table spells out one rule. Without a completed activation nothing connects, even when
    // asked. After it, "1" connects and "0" does not, whatever the bundle holds; an unset variable
    // or another value such as "yes" follows the presence of the package folder.
    struct Case
    {
        const char *name;
        // No value means that the variable is not set at all, which differs from declining with
        // "0".
        std::optional<QString> autoconnect;
        bool shipsAgent;
        bool activationComplete;
        bool connects;
    };
    test::ScopedEnvironment environment;
    // These two are set in the process environment, not in the services. The second is cleared so
    // that a value inherited from the shell cannot change how the fake server behaves.
    environment.set("KELVARO_CODEX_BIN", test::fakeAppServerExecutable().toStdString());
    environment.unset("FAKE_APP_SERVER_SCRIPT");
    const Case cases[] = {
        {"asked without a package", QStringLiteral("1"), false, true, true},
        {"declined beside a package", QStringLiteral("0"), true, true, false},
        {"activation pending", QStringLiteral("1"), true, false, false},
        {"left to a shipped package", std::nullopt, true, true, true},
        {"left to a missing package", std::nullopt, false, true, false},
        {"another value left to the package", QStringLiteral("yes"), true, true, true},
        {"another value without a package", QStringLiteral("yes"), false, true, false},
    };
    const fs::path assets = fs::path(BREVANTA_EXECUTABLE).parent_path() / "data" / "app_assets";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own data directory, so a health file written by an earlier case cannot
        // be taken for a connection made by this one.
        const fs::path own = dir / c.name;
        // A bundle of its own: the course's assets, and the agent's package folder when it ships one.
        const fs::path bundle = dir / (std::string(c.name) + " bundle");
        fs::create_directories(bundle / "data");
        fs::create_directory_symlink(assets, bundle / "data" / "app_assets");
        if (c.shipsAgent)
            fs::create_directories(bundle / "data" / "codex-runtime");
        m_services.bundleDirectory = qpath(bundle);
        m_services.environment.insert("KELVARO_DATA_DIR", qpath(own));
        // The services are shared by all cases. Without the removal, the case with no value would
        // still see the "1" of the case before it.
        m_services.environment.remove("KELVARO_AUTOCONNECT");
        if (c.autoconnect)
            m_services.environment.insert("KELVARO_AUTOCONNECT", *c.autoconnect);
        fs::create_directories(own);
        writeText(own / "desktop-startup.json",
                  std::string(R"({"schema":1,"language":"ru","mode":"assistant","activation_complete":)")
                      + (c.activationComplete ? "true" : "false") + R"(,"full_access":false})");
        auto startup = start({});
        // Connecting involves a child process, so the window may come well after start() returns.
        // The course is checked next, because an error window would satisfy this wait as well.
        ASSERT_TRUE(waitUntil([&] { return startup->window() != nullptr; }));
        ASSERT_NE(startup->course(), nullptr) << windowText(*startup).toStdString();
        const fs::path health = own / "studio" / "connection-health.json";
        // The health file shows whether a connection was made: it must exist exactly in the cases
        // that connect.
        EXPECT_EQ(fs::exists(health), c.connects);
        if (c.connects) {
            EXPECT_TRUE(startup->controller()->state().connected);
            EXPECT_NE(readText(health).find(R"("state":"ready")"), std::string::npos);
        }
        // The start-up is ended and its child processes awaited before the next case begins, so
        // that no process runs on into it.
        startup.reset();
        test::waitForChildProcessesToEnd();
    }
}

TEST_F(DesktopStartupTest, AFailingBrokerUpgradeLeavesTheMarkerAndTheStartGoesOn)
{
    fs::create_directories(studio());
    writeText(data() / "desktop-startup.json", studioChoice);
    // Being longer than the marker, this text would leave a tail behind if the file were
    // overwritten without being cut to its new length.
    writeText(studio() / "resource-runtime-startup.json", "older text that is longer than the marker itself, to be replaced");
    QStringList upgraded;
    m_services.upgradeSecurityBroker = [&upgraded](QString profile) -> QCoro::Task<> {
        upgraded.append(profile);
        throw std::runtime_error("resource_runtime_hash_mismatch");
        // Never reached, but it makes the lambda a coroutine. The exception is then kept in the
        // task and thrown where the task is awaited, as with a real upgrade that fails, instead of
        // leaving the call itself.
        co_return;
    };
    auto failing = start({});
    // A list of one entry checks two things: the upgrade is tried once, and on the studio's own
    // profile.
    EXPECT_EQ(upgraded, QStringList{qpath(fs::canonical(studio()))});
    EXPECT_EQ(readText(studio() / "resource-runtime-startup.json"), marker);
    EXPECT_NE(failing->controller(), nullptr);
    EXPECT_TRUE(windowText(*failing).contains(QStringLiteral("Вы придумываете."))) << "the studio home";
    failing.reset();

    // This upgrade succeeds, yet the marker from the earlier failure stays: a later success does
    // not clear it.
    m_services.upgradeSecurityBroker = [](QString) -> QCoro::Task<> { co_return; };
    auto later = start({});
    EXPECT_EQ(readText(studio() / "resource-runtime-startup.json"), marker);
}

TEST_F(DesktopStartupTest, APendingTurnStopsTheStudioBeforeTheUpgradeButNotTheRemoteControl)
{
    fs::create_directories(studio());
    writeText(data() / "desktop-startup.json", studioChoice);
    writeText(studio() / "node-turn.json", pendingTurn);
    bool upgraded = false;
    m_services.upgradeSecurityBroker = [&upgraded](QString) -> QCoro::Task<> {
        upgraded = true;
        co_return;
    };

    auto studioStart = start({});
    EXPECT_EQ(windowText(*studioStart),
              QStringLiteral("Kelvaro|Не удалось открыть Kelvaro.\nСейчас недоступно: Предыдущее задание не имеет "
                             "подтверждённого результата. "
                             "Запуск остановлен для сверки; повтор не выполнен."));
    // The journal is looked at before the upgrade, so a turn of unknown outcome leaves the runtime
    // as it was.
    EXPECT_FALSE(upgraded);
    EXPECT_EQ(studioStart->controller(), nullptr);

    // Started while the stopped studio start-up still exists, over the same data directory. The
    // remote control has no turn journal, so the pending turn does not concern it, and the file
    // must come out unchanged.
    auto remote = start({"--remote-ui"});
    EXPECT_TRUE(windowText(*remote).startsWith(QStringLiteral("Орвендал Пульт|Орвендал|"))) << windowText(*remote).toStdString();
    EXPECT_TRUE(windowText(*remote).contains(QStringLiteral("|Вход в вашу сеть|")));
    // Phone-shaped and tall enough for the sign-in form, not the page's small hint.
    EXPECT_GE(remote->window()->height(), 600);
    EXPECT_GT(remote->window()->height(), remote->window()->width());
    EXPECT_EQ(remote->turnJournal(), nullptr);
    EXPECT_FALSE(upgraded);
    EXPECT_EQ(readText(studio() / "node-turn.json"), pendingTurn);
    endLinkWork(*remote);
}

TEST_F(DesktopStartupTest, TheRemoteControlIsDrawnInTheSchemeSeededWithTheInk)
{
    auto remote = start({"--remote-ui"});
    const auto *frame = qobject_cast<AppearanceApp *>(remote->window());
    ASSERT_NE(frame, nullptr);
    // Material's tonal roles of 0xFF183D3B, not its purple baseline.
    EXPECT_EQ(frame->theme().scheme.primary, 0xFF006A66u);
    EXPECT_EQ(frame->theme().scheme.primaryContainer, 0xFF9CF1ECu);
    EXPECT_EQ(frame->theme().scheme.surface, 0xFFF4FBF9u);
    EXPECT_EQ(frame->theme().fontFamily, QStringLiteral("CourseSans"));
    // The scheme must also reach the Qt palette: the link colour is the primary colour checked
    // above.
    EXPECT_EQ(frame->palette().color(QPalette::Link), QColor::fromRgba(0xFF006A66));
    endLinkWork(*remote);
}

TEST_F(DesktopStartupTest, FirstRunSavesTheChoiceThenOpensTheStudioWithItsPermissions)
{
    fs::create_directories(data());
    // A leftover temporary file must not block the save. It is gone at the end, when only the
    // finished settings file remains.
    writeText(data() / "desktop-startup.json.new", "left by an interrupted save");
    auto startup = start({});
    DesktopFirstRun *firstRun = firstRunOf(*startup);
    ASSERT_NE(firstRun, nullptr);
    EXPECT_EQ(startup->window()->windowTitle(), QStringLiteral("Kelvaro"));
    EXPECT_EQ(startup->controller(), nullptr);

    continueToTheChoice(*firstRun);
    clickIndicator(firstRun->fullAccessBox());
    QTest::mouseClick(firstRun->submitButton(), Qt::LeftButton);
    // The controller is null during the first run, so its appearance shows that the choice was
    // accepted and the studio's start has begun.
    ASSERT_TRUE(waitUntil([&] { return startup->controller() != nullptr; }));

    // Choosing the assistant does not complete the activation, hence false here and the first of
    // three setup steps in the window below. Full access is true because its box was ticked.
    EXPECT_EQ(readText(data() / "desktop-startup.json"),
              R"({"schema":1,"language":"ru","mode":"assistant","activation_complete":false,"full_access":true})");
    // Only the owner may read or write the saved choice.
    EXPECT_EQ(test::modeOf(data() / "desktop-startup.json"), 0600u);
    EXPECT_FALSE(fs::exists(data() / "desktop-startup.json.new"));
    EXPECT_EQ(readText(studio() / "desktop-input.json"), R"({"full_access":true})");
    EXPECT_TRUE(windowText(*startup).contains(QStringLiteral("1 из 3 · Аккаунт и устройство"))) << "the setup until activation";
    EXPECT_EQ(startup->window()->windowTitle(), QStringLiteral("Kelvaro · ваши идеи с Codex"));
}

TEST_F(DesktopStartupTest, FirstRunChoosingTheRemoteControlOpensTheControlProfile)
{
    auto startup = start({});
    DesktopFirstRun *firstRun = firstRunOf(*startup);
    ASSERT_NE(firstRun, nullptr);
    continueToTheChoice(*firstRun);
    // Full access is ticked before switching to the remote control, to show that the tick does not
    // carry over: the file says false, and no desktop-input.json is written for the studio.
    clickIndicator(firstRun->fullAccessBox());
    clickIndicator(firstRun->controlChoice());
    EXPECT_EQ(firstRun->submitButton()->text(), QStringLiteral("Войти в мою сеть"));
    QTest::mouseClick(firstRun->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return startup->controller() != nullptr; }));

    // Unlike the assistant, the remote control has no activation to go through, so it is saved as
    // complete at once.
    EXPECT_EQ(readText(data() / "desktop-startup.json"),
              R"({"schema":1,"language":"ru","mode":"control","activation_complete":true,"full_access":false})");
    EXPECT_EQ(startup->controller()->state().directory, qpath(fs::canonical(data() / "control")));
    EXPECT_TRUE(windowText(*startup).startsWith(QStringLiteral("Орвендал Пульт")));
    EXPECT_FALSE(fs::exists(studio() / "desktop-input.json"));
    endLinkWork(*startup);
}

TEST_F(DesktopStartupTest, FirstRunRefusesAChoiceMadeMeanwhileInAnotherWindow)
{
    auto startup = start({});
    DesktopFirstRun *firstRun = firstRunOf(*startup);
    ASSERT_NE(firstRun, nullptr);
    // Written after the first run is on screen, as a second window would do it. The submit must
    // then notice the file and refuse, not overwrite it.
    writeText(data() / "desktop-startup.json", studioChoice);

    continueToTheChoice(*firstRun);
    QTest::mouseClick(firstRun->submitButton(), Qt::LeftButton);
    QCoreApplication::processEvents();

    // The same pointer means that the screen was kept, not rebuilt. Its button stays enabled, so
    // the user can try again.
    EXPECT_EQ(firstRunOf(*startup), firstRun);
    EXPECT_EQ(firstRun->errorLabel()->text(), DesktopFirstRunModel::failureText);
    EXPECT_TRUE(firstRun->submitButton()->isEnabled());
    EXPECT_EQ(readText(data() / "desktop-startup.json"), studioChoice);
}

TEST_F(DesktopStartupTest, AStartUpClosedDuringItsFirstRunEndsItsStart)
{
    // start() is not used here because it drops the task, and this test has to watch it finish.
    auto startup = std::make_unique<DesktopStartup>(StartupFlags::read({}), m_services);
    QCoro::Task<> running = startup->run();
    QCoreApplication::processEvents();
    ASSERT_NE(firstRunOf(*startup), nullptr);
    EXPECT_FALSE(running.isReady());
    // The coroutine is still waiting for the choice when its start-up is destroyed. It must end by
    // itself; otherwise it would stay suspended for good.
    startup.reset();
    EXPECT_TRUE(waitUntil([&] { return running.isReady(); }));
}

TEST_F(DesktopStartupTest, TheFirstRunWindowWearsTheSavedTheme)
{
    fs::create_directories(data());
    // There is an appearance file but no saved choice, so the first run opens and yet has a theme
    // to read.
    writeText(data() / "appearance-v1.json", R"({"schema":1,"theme":"graphite"})");
    auto startup = start({});
    ASSERT_NE(firstRunOf(*startup), nullptr);
    EXPECT_EQ(startup->window()->palette().color(QPalette::Window), QColor::fromRgba(0xFF202426));
}

TEST_F(DesktopStartupTest, WithoutAPaletteTheFirstRunWindowIsDrawnAsTheStudioItOpens)
{
    auto startup = start({});
    const auto *frame = qobject_cast<AppearanceApp *>(startup->window());
    // firstRunOf() casts the same window to AppearanceApp, so a result that is not null also shows
    // that frame is not null.
    ASSERT_NE(firstRunOf(*startup), nullptr);
    const QColor ink = QColor::fromRgba(0xFF183D3B);
    const QColor page = QColor::fromRgba(0xFFF5F3ED);
    // Not the toolkit's purple baseline.
    EXPECT_EQ(frame->theme().fontFamily, QStringLiteral("CourseSans"));
    EXPECT_EQ(frame->palette().color(QPalette::Link), ink);
    EXPECT_EQ(frame->palette().color(QPalette::Window), page);
    EXPECT_EQ(frame->theme().scheme.outline, 0xFF6F7978u);

    continueToTheChoice(*firstRunOf(*startup));
    QTest::mouseClick(firstRunOf(*startup)->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return startup->controller() != nullptr; }));
    // The window is fetched again, since the frame from before the submit may no longer be the one
    // shown. The colours must match, so that the change to the studio is not visible as a jump.
    EXPECT_EQ(startup->window()->palette().color(QPalette::Link), ink);
    EXPECT_EQ(startup->window()->palette().color(QPalette::Window), page);
}

TEST_F(DesktopStartupTest, ARefusedProjectRootEndsInTheErrorWindowAsRefusedInput)
{
    fs::create_directories(data());
    writeText(data() / "desktop-startup.json", studioChoice);
    test::ScopedEnvironment environment;
    // Set in the process environment, to a folder that is never created.
    environment.set("KELVARO_PROJECT_ROOTS", (dir / "missing").string());
    auto startup = start({});
    const QString shown = QStringLiteral("Kelvaro|Не удалось открыть Kelvaro.\nНеверные данные: Укажите существующую папку");
    EXPECT_TRUE(waitUntil([&] { return windowText(*startup) == shown; })) << windowText(*startup).toStdString();
}

// The controller's own load, once `gate` changes its name; `loaded` is set at its end.
QCoro::Task<> loadOnceReleased(QObject *gate, KelvaroController &controller, bool full, bool *loaded)
{
    // A plain QObject serves as the gate: setObjectName() emits the signal when the name really
    // changes. Until then the load stays suspended here.
    co_await SignalledOrGone(gate, &QObject::objectNameChanged);
    co_await controller.load(full, full);
    *loaded = true;
}

TEST_F(DesktopStartupTest, AProfileThatTakesOverTwentySecondsToLoadEndsInTheErrorWindow)
{
    fs::create_directories(data());
    writeText(data() / "desktop-startup.json", studioChoice);
    // Both are declared before the start-up and so outlive it, as the suspended load holds their
    // addresses.
    QObject gate;
    bool loaded = false;
    m_services.loadController = [&gate, &loaded](KelvaroController &controller, bool full) {
        return loadOnceReleased(&gate, controller, full, &loaded);
    };
    auto startup = start({});
    // Stops at 19.999 seconds, when there must be no window yet. One more millisecond reaches
    // exactly 20 seconds, and that is already too long.
    clock.advance(std::chrono::seconds(20) - std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(startup->window(), nullptr) << windowText(*startup).toStdString();
    clock.advance(std::chrono::milliseconds(1));
    const QString shown = QStringLiteral("Kelvaro|Не удалось открыть Kelvaro.\nПрофиль не загрузился за 20 секунд");
    EXPECT_TRUE(waitUntil([&] { return windowText(*startup) == shown; })) << windowText(*startup).toStdString();

    // The load is not cancelled: it ends later, and the start-up stays where it failed.
    gate.setObjectName(QStringLiteral("released"));
    EXPECT_TRUE(waitUntil([&] { return loaded; }));
    EXPECT_TRUE(test::settlePendingWork());
    EXPECT_EQ(windowText(*startup), shown);
    EXPECT_EQ(startup->course(), nullptr);
}

// The program ends (its loop quit) while the studio's start waits for its profile: the start goes
// on, but opens no window while the program ends.
TEST_F(DesktopStartupTest, AStartThatGoesOnOnceTheProgramEndsOpensNoWindow)
{
    fs::create_directories(data());
    writeText(data() / "desktop-startup.json", studioChoice);
    QObject gate;
    bool loaded = false;
    m_services.loadController = [&gate, &loaded](KelvaroController &controller, bool full) {
        return loadOnceReleased(&gate, controller, full, &loaded);
    };
    auto startup = start({});
    // The controller exists while its profile is still loading; this shows that the start has
    // reached the gate and not failed earlier.
    ASSERT_NE(startup->controller(), nullptr);

    // Closing comes before the release, so all that follows the load runs while the program is
    // already ending.
    startup->close();
    gate.setObjectName(QStringLiteral("released"));

    // The course is opened last, just before the studio's window would be shown.
    EXPECT_TRUE(waitUntil([&] { return startup->course() != nullptr; }));
    // Lets the steps after the opening of the course run as well. Without this, the window could
    // be absent merely because its turn had not come yet.
    EXPECT_TRUE(test::settlePendingWork());
    QCoreApplication::processEvents();
    EXPECT_EQ(startup->window(), nullptr) << windowText(*startup).toStdString();
}

TEST_F(DesktopStartupTest, EveryWindowButTheMessagingSettingsIsSetInCourseSans)
{
    // Empty settings mean that no choice is saved, which leads to the first run unless a flag asks
    // for another window. The error row has settings without a mode, which the start refuses.
    const struct
    {
        const char *name;
        QStringList arguments;
        std::string settings;
        QString family;
    } windows[] = {
        {"first run", {}, {}, QStringLiteral("CourseSans")},
        {"documents", {QStringLiteral("--documents")}, {}, QStringLiteral("CourseSans")},
        {"error", {}, R"({"schema":1,"language":"en"})", QStringLiteral("CourseSans")},
        {"messaging settings", {QStringLiteral("--messaging-settings")}, {}, QString()},
    };
    for (const auto &window : windows) {
        SCOPED_TRACE(window.name);
        // Each row begins with an empty data directory; otherwise the damaged settings of the
        // error row would still be there for the row after it.
        fs::remove_all(data());
        fs::create_directories(data());
        if (!window.settings.empty())
            writeText(data() / "desktop-startup.json", window.settings);
        auto startup = start(window.arguments);
        const auto *frame = qobject_cast<AppearanceApp *>(startup->window());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->theme().fontFamily, window.family);
    }
}

TEST_F(DesktopStartupTest, DamagedSettingsEndInTheErrorWindow)
{
    fs::create_directories(data());
    // Well-formed JSON, but without the mode and the two flags of a saved choice. It counts as
    // damaged and does not fall back to the first run, which would hide the problem.
    writeText(data() / "desktop-startup.json", R"({"schema":1,"language":"en"})");
    auto startup = start({});
    EXPECT_EQ(windowText(*startup),
              QStringLiteral("Kelvaro|Не удалось открыть Kelvaro.\nНастройки запуска повреждены. Профиль не сброшен."));
    EXPECT_FALSE(exitStatus);
}

TEST_F(DesktopStartupTest, TheDocumentsWindowTakesNoLockEvenBesideTheBackgroundFlag)
{
    auto startup = start({"--documents", "--background-node"});
    EXPECT_TRUE(windowText(*startup).startsWith(QStringLiteral("Kelvaro|Документы")));
    EXPECT_EQ(startup->controller(), nullptr);
    // With both flags given, the documents window wins. That the studio folder was never created
    // shows that no profile was opened.
    EXPECT_FALSE(fs::exists(studio()));
    EXPECT_FALSE(exitStatus);
}

TEST_F(DesktopStartupTest, TheBackgroundNodeStopsOnSigtermOnceIdle)
{
    auto startup = start({"--background-node"});
    ASSERT_NE(startup->node(), nullptr);
    EXPECT_EQ(startup->window(), nullptr);
    KelvaroController *controller = startup->controller();
    // A journaled turn of unknown outcome keeps the node from stopping.
    startup->turnJournal()->begin(QStringLiteral("thread-1"));

    // Raised in the test's own process, so the start-up must have its handler in place by now: by
    // default SIGTERM would end the whole test program.
    std::raise(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return startup->node()->stopRequested(); }));
    EXPECT_FALSE(controller->state().acceptingWork);
    // Gives the node the chance to exit too early. The stop is requested and new work refused, but
    // the open turn must still hold it back.
    QCoreApplication::processEvents();
    EXPECT_FALSE(exitStatus);

    // The turn was begun but never bound to a turn id, so it is completed without one. The
    // notification after it makes the node look again at whether it is idle.
    startup->turnJournal()->complete(QStringLiteral("thread-1"), std::nullopt);
    controller->notifyListeners();
    ASSERT_TRUE(waitUntil([&] { return exitStatus.has_value(); }));
    EXPECT_EQ(exitStatus, 0);
    // A disposed controller tells nobody of changes.
    int changes = 0;
    QObject::connect(controller, &KelvaroController::changed, [&changes] { ++changes; });
    controller->notifyListeners();
    EXPECT_EQ(changes, 0);
}

TEST_F(DesktopStartupTest, TheRemoteControlHasAControlOnlyLinkOnTheRelayBase)
{
    auto builtIn = start({"--remote-ui"});
    ASSERT_NE(builtIn->link(), nullptr);
    EXPECT_TRUE(builtIn->link()->controlOnly());
    // Only the scheme and path of the built-in address are checked, not its host. The configured
    // address further down is compared whole.
    EXPECT_EQ(builtIn->link()->base().scheme(), "https");
    EXPECT_EQ(builtIn->link()->base().path(), "/kelvaro/");
    endLinkWork(*builtIn);
    builtIn.reset();

    m_services.environment.insert("KELVARO_RELAY_URL", "https://127.0.0.1:9/kelvaro/");
    auto configured = start({"--remote-ui"});
    ASSERT_NE(configured->link(), nullptr);
    EXPECT_EQ(configured->link()->base(), QUrl("https://127.0.0.1:9/kelvaro/"));
    EXPECT_FALSE(configured->link()->signedIn());
    endLinkWork(*configured);
}

TEST_F(DesktopStartupTest, TheBackgroundNodeRestoresItsLinksStoredSignIn)
{
    test::RelayDouble relay;
    relay.authority().trustInThisProcess();
    // The network id in this reply is what the test waits for below, so seeing "n1" on the link
    // proves that the answer arrived and was used.
    relay.route("GET", "/api/me", [](const test::RelayRequest &request) {
        return test::RelayReply::json({{"id", "d1"}, {"network_id", "n1"}, {"trusted", false},
                                       {"seen", request.header("Authorization").toStdString()}});
    });
    relay.route("GET", "/api/devices", [](const test::RelayRequest &) { return test::RelayReply::json(Json::array()); });
    fs::create_directories(studio());
    // The test puts no relay address into the environment, so the link can find this relay only
    // through the stored base.
    writeText(studio() / "network-session.json",
              plainJson({{"base", relay.baseUrl().toString()}, {"token", "token-0123456789abcdef"}, {"device_id", "d1"}}));

    auto startup = start({"--background-node"});

    ASSERT_TRUE(waitUntil([&] { return startup->link() && startup->link()->networkId() == "n1"; }));
    EXPECT_FALSE(startup->link()->controlOnly());
    EXPECT_TRUE(startup->link()->signedIn());
    // Gives the Authorization header of the first /api/me request, or nothing while none has come.
    // Only the end of the path is compared, because the base address may add a prefix.
    const auto restoring = [&] {
        for (const test::RelayRequest &request : relay.requests())
            if (request.path.endsWith(QLatin1String("/api/me")))
                return request.header("Authorization");
        return QByteArray();
    };
    ASSERT_TRUE(waitUntil([&] { return !restoring().isEmpty(); }));
    EXPECT_EQ(restoring(), "Bearer token-0123456789abcdef");
    ASSERT_NE(startup->node(), nullptr);
    EXPECT_FALSE(exitStatus);
    endLinkWork(*startup);
}

TEST_F(DesktopStartupTest, TheRemoteControlsNetworkPageRestoresItsStoredSignIn)
{
    test::RelayDouble relay;
    relay.authority().trustInThisProcess();
    test::serveSignedInControl(relay);
    fs::create_directories(data() / "control");
    writeText(data() / "control" / "network-session.json",
              plainJson({{"base", relay.baseUrl().toString()}, {"token", "token-0123456789abcdef"}, {"device_id", "p1"}}));
    // Here the relay is named both in the environment and in the stored session, and the session
    // lies in the control folder, not the studio's.
    m_services.environment.insert("KELVARO_RELAY_URL", relay.baseUrl().toString());

    auto startup = start({"--remote-ui"});

    ASSERT_TRUE(waitUntil([&] { return startup->link() && startup->link()->signedIn(); }));
    const auto restoring = [&] {
        for (const test::RelayRequest &request : relay.requests())
            if (request.path.endsWith(QLatin1String("/api/me")))
                return request.header("Authorization");
        return QByteArray();
    };
    // The request is awaited separately, since signedIn() by itself does not show that the stored
    // token was sent to the relay.
    ASSERT_TRUE(waitUntil([&] { return !restoring().isEmpty(); }));
    EXPECT_EQ(restoring(), "Bearer token-0123456789abcdef");
    // Signed in, the sign-in heading goes and the remote control shows; not yet trusted, it says so.
    EXPECT_TRUE(waitUntil([&] {
        // Both conditions are checked on one reading of the window, so a moment when the two pages
        // overlap or neither is shown does not pass and is asked again.
        const QString shown = windowText(*startup);
        return shown.contains(QStringLiteral("Устройство ещё не подтверждено"))
            && !shown.contains(QStringLiteral("Вход в вашу сеть"));
    })) << windowText(*startup).toStdString();
    endLinkWork(*startup);
}

TEST_F(DesktopStartupTest, TheBackgroundNodeReportsAFailureOnStandardErrorWithStatus78)
{
    fs::create_directories(studio());
    // The link points to nothing, which create_symlink allows. A power journal that is a link is
    // refused even so, and the node does not start.
    fs::create_symlink(dir / "elsewhere", studio() / "power-transition.json");
    // Capturing must begin before the start, which writes the message while it runs. The whole
    // output is compared, so any further line on standard error would fail the test.
    testing::internal::CaptureStderr();
    auto startup = start({"--background-node"});
    const std::string error = testing::internal::GetCapturedStderr();
    QCoreApplication::processEvents();

    EXPECT_EQ(error, "ORVENDAL node startup blocked: Небезопасный журнал питания\n");
    EXPECT_EQ(exitStatus, 78);
    EXPECT_EQ(startup->window(), nullptr);
}

} // namespace
} // namespace brevanta
