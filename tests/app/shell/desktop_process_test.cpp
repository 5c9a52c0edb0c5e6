// The real brevanta program, started as a process on the offscreen platform.
#include "app/common/json.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/desktop_process.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/refused_programs.h"
#include "tests/support/app/signed_in_control_relay.h"
#include "tests/support/app/virtual_display.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QEventLoop>
#include <QSize>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::DesktopProcess;
using test::writeText;

const QString lockText =
    QStringLiteral("Этот профиль уже открыт другим окном или фоновым узлом. Используйте пульт; второй агент не запущен.");
const QString pendingText = QStringLiteral(
    "Предыдущее задание не имеет подтверждённого результата. Запуск остановлен для сверки; повтор не выполнен.");

class DesktopProcessTest : public testing::Test
{
protected:
    fs::path data() const { return home / "data"; }

    std::unique_ptr<DesktopProcess> launch(const QStringList &arguments, const QString &platform = QStringLiteral("offscreen"))
    {
        auto process = std::make_unique<DesktopProcess>(home.path());
        process->setVariable("KELVARO_DATA_DIR", QString::fromStdString(data().string()));
        process->setVariable("QT_QPA_PLATFORM", platform);
        process->start(arguments);
        return process;
    }

    void saveStudioChoice() const
    {
        fs::create_directories(data());
        writeText(data() / "desktop-startup.json",
                  R"({"schema":1,"language":"ru","mode":"assistant","activation_complete":true,"full_access":false})");
    }

    // The title and all texts of the first window the process shows.
    static QString firstWindow(DesktopProcess &process)
    {
        const std::optional<Json> window = process.waitForWindow();
        if (!window)
            return QStringLiteral("(no window)");
        QStringList texts{QString::fromStdString(window->value("title", ""))};
        for (const Json &text : window->value("texts", Json::array()))
            texts.append(QString::fromStdString(text.get<std::string>()));
        return texts.join(QLatin1Char('|'));
    }

    // A studio profile whose one project is titled with the long greeting, and selected.
    void saveGreetingProfile() const
    {
        saveStudioChoice();
        fs::create_directories(data() / "studio" / "projects" / "p1");
        writeText(data() / "studio" / "environment.json",
                  plainJson({{"schema", 2},
                             {"projectRoots", Json::array()},
                             {"selectedId", "p1"},
                             {"model", nullptr},
                             {"projects", {{{"id", "p1"}, {"name", greeting.toStdString()},
                                            {"title", greeting.toStdString()}, {"messages", Json::array()}}}}}));
    }

    void startStudio(DesktopProcess &studio, const QString &screen) const
    {
        studio.setVariable("KELVARO_DATA_DIR", QString::fromStdString(data().string()));
        // The agent cannot start: the connection fails as it does without a broker, and says so.
        studio.setVariable("KELVARO_AUTOCONNECT", QStringLiteral("1"));
        studio.setVariable("KELVARO_CODEX_BIN", test::refusingStandIn());
        studio.setVariable("QT_QPA_PLATFORM", QStringLiteral("xcb"));
        studio.setVariable("DISPLAY", screen);
        studio.start({});
    }

    // The texts of every window the process shows, one window a line.
    static QString shownTexts(DesktopProcess &process)
    {
        QString shown;
        for (const Json &window : process.shownWindows().value_or(Json::array())) {
            QStringList texts{QString::fromStdString(window.value("title", ""))};
            for (const Json &text : window.value("texts", Json::array()))
                texts.append(QString::fromStdString(text.get<std::string>()));
            shown += texts.join(QLatin1Char('|')) + QLatin1Char('\n');
        }
        return shown;
    }

    // Some window of the process shows a text that contains `text`.
    static bool shows(DesktopProcess &process, const QString &text) { return shownTexts(process).contains(text); }

    // Once `screen` has shown and the process waits for events, its main thread is runnable for
    // well under half of `span`: a layout that keeps laying itself out keeps it runnable throughout,
    // however busy the machine. How little it wakes at rest is the idle benchmark's figure.
    static void expectIdle(DesktopProcess &process, std::chrono::seconds span, const std::string &screen)
    {
        // The probe answers once the events the screen posted before have run.
        ASSERT_TRUE(process.shownWindows().has_value()) << screen;
        const std::chrono::milliseconds before = process.mainThreadRunnableTime();
        QEventLoop idle;
        QTimer::singleShot(span, &idle, &QEventLoop::quit);
        idle.exec();
        EXPECT_LT(process.mainThreadRunnableTime() - before, span / 2) << screen;
    }

    // The same at the window's size, and, in a window of `width`, at each height at which the
    // screen's scroll bar comes or goes, where a layout that turns on its own width could loop.
    static void expectIdleAtItsScrollBarHeights(DesktopProcess &process, QSize window, const std::string &screen)
    {
        expectIdle(process, std::chrono::seconds(10), screen);
        if (window.isEmpty())
            return;
        const std::vector<int> heights = process.scrollBarHeights();
        // Without them, the heights where a layout could loop would go unchecked.
        ASSERT_FALSE(heights.empty()) << screen << ": no scroll area of the window answered";
        for (int height : heights) {
            process.resizeWindows(window.width(), height);
            // Long enough that a spin shows past the repainting the resize itself asks for.
            expectIdle(process, std::chrono::seconds(2), screen + " at " + std::to_string(window.width()) + "x" + std::to_string(height));
        }
        process.resizeWindows(window.width(), window.height());
    }

    void expectScreensRestIdle(const char *screenSize, QSize window);

    inline static const QString greeting = QStringLiteral("Привет! Перечисли файлы в папке.");
    inline static const QString connectionNotice = QStringLiteral("Связь с Codex закрылась");
    inline static const QString gallerySample = QStringLiteral("Сообщения ниже — пример.");

    test::TempDir home;
};

TEST_F(DesktopProcessTest, RefusesTheNodeAndTheRemoteControlTogetherWithoutTakingALock)
{
    auto process = launch({"--background-node", "--remote-ui"});

    EXPECT_EQ(process->waitForExit(), 78);
    const QString error = process->standardError();
    EXPECT_TRUE(error.startsWith(QStringLiteral("ORVENDAL node startup blocked: "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Неверные данные: Выберите один режим: узел или пульт")))
        << error.toStdString();
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(DesktopProcessTest, ASecondNodeOnTheSameProfileIsRefusedAndTheFirstStopsOnSigterm)
{
    // No display at all: a windowing platform that needs one would stop the node at once.
    auto first = launch({"--background-node"}, QStringLiteral("xcb"));
    ASSERT_TRUE(first->waitForIdle());
    EXPECT_TRUE(fs::exists(data() / "studio" / "host-owner.lock"));

    auto second = launch({"--background-node"});
    EXPECT_EQ(second->waitForExit(), 78);
    EXPECT_EQ(second->standardError(),
              QStringLiteral("ORVENDAL node startup blocked: Сейчас недоступно: ") + lockText + QLatin1Char('\n'));

    first->terminate();
    EXPECT_EQ(first->waitForExit(), 0);
}

TEST_F(DesktopProcessTest, AStaleLockOfAKilledNodeIsTakenAndSigintStopsTheNext)
{
    auto killed = launch({"--background-node"});
    ASSERT_TRUE(killed->waitForIdle());
    ::kill(pid_t(killed->pid()), SIGKILL);
    EXPECT_EQ(killed->waitForExit(), -1);

    auto next = launch({"--background-node"});
    ASSERT_TRUE(next->waitForIdle());
    ::kill(pid_t(next->pid()), SIGINT);
    EXPECT_EQ(next->waitForExit(), 0);
    EXPECT_EQ(next->standardError(), QString());
}

TEST_F(DesktopProcessTest, ASecondStudioShowsTheLockInItsErrorWindow)
{
    saveStudioChoice();
    auto first = launch({});
    EXPECT_EQ(firstWindow(*first), QStringLiteral("|Открываем Орвендал…"));
    EXPECT_TRUE(firstWindow(*first).contains(QStringLiteral("Вы придумываете."))) << "the studio home";

    auto second = launch({});
    firstWindow(*second);
    EXPECT_EQ(firstWindow(*second), QStringLiteral("Kelvaro|Не удалось открыть Kelvaro.\nСейчас недоступно: ") + lockText);

    auto node = launch({"--background-node"});
    EXPECT_EQ(node->waitForExit(), 78);
    EXPECT_TRUE(node->standardError().contains(lockText));
}

TEST_F(DesktopProcessTest, ClosingTheStudioLetsItsAgentEndOnItsOwnOrKillsItAMomentAfterItsSigterm)
{
    saveStudioChoice();
    for (const char *onTerm : {"exit", "ignore"}) {
        SCOPED_TRACE(onTerm);
        const fs::path log = home / (std::string(onTerm) + "-agent.log");
        auto studio = std::make_unique<DesktopProcess>(home.path());
        studio->setVariable(QStringLiteral("KELVARO_DATA_DIR"), QString::fromStdString(data().string()));
        studio->setVariable(QStringLiteral("KELVARO_AUTOCONNECT"), QStringLiteral("1"));
        studio->setVariable(QStringLiteral("KELVARO_CODEX_BIN"), test::fakeAppServerExecutable());
        studio->setVariable(QStringLiteral("FAKE_APP_SERVER_ON_TERM"), QString::fromLatin1(onTerm));
        studio->setVariable(QStringLiteral("FAKE_APP_SERVER_LOG"), QString::fromStdString(log.string()));
        studio->start({});
        // The studio opens once the agent is connected.
        firstWindow(*studio);
        ASSERT_TRUE(firstWindow(*studio).contains(QStringLiteral("Вы придумываете."))) << "the studio home";
        const std::string started = test::readText(log);
        ASSERT_EQ(started.rfind("pid ", 0), 0u) << started;
        const pid_t agent = pid_t(std::stol(started.substr(4)));

        studio->closeWindows();
        EXPECT_EQ(studio->waitForExit(), 0);
        EXPECT_FALSE(studio->standardError().contains(QStringLiteral("QProcess"))) << studio->standardError().toStdString();
        // The agent heard its SIGTERM: it ended on it, or it was killed once it had ignored it.
        EXPECT_NE(test::readText(log).find("\nSIGTERM\n"), std::string::npos) << test::readText(log);
        EXPECT_EQ(::kill(agent, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST_F(DesktopProcessTest, APendingTurnStopsTheStudioAndTheNodeButNotTheRemoteControl)
{
    saveStudioChoice();
    fs::create_directories(data() / "studio");
    writeText(data() / "studio" / "node-turn.json", R"({"schema":1,"pending":true,"thread_id":"t","turn_id":null})");

    auto studio = launch({});
    firstWindow(*studio);
    EXPECT_EQ(firstWindow(*studio), QStringLiteral("Kelvaro|Не удалось открыть Kelvaro.\nСейчас недоступно: ") + pendingText);
    studio->terminate();
    studio->waitForExit();

    auto node = launch({"--background-node"});
    EXPECT_EQ(node->waitForExit(), 78);
    EXPECT_EQ(node->standardError(),
              QStringLiteral("ORVENDAL node startup blocked: Сейчас недоступно: ") + pendingText + QLatin1Char('\n'));

    auto remote = launch({"--remote-ui"});
    firstWindow(*remote);
    const QString remoteWindow = firstWindow(*remote);
    EXPECT_TRUE(remoteWindow.startsWith(QStringLiteral("Орвендал Пульт|"))) << remoteWindow.toStdString();
    EXPECT_TRUE(remoteWindow.contains(QStringLiteral("|Вход в вашу сеть|"))) << remoteWindow.toStdString();
    EXPECT_FALSE(fs::exists(data() / "studio" / "resource-runtime-startup.json"));
}

TEST_F(DesktopProcessTest, TwoFirstStartsAtOnceMeetTheSetupLock)
{
    auto first = launch({});
    firstWindow(*first);
    const QString firstRun = firstWindow(*first);
    EXPECT_TRUE(firstRun.startsWith(QStringLiteral("Kelvaro|"))) << firstRun.toStdString();
    EXPECT_TRUE(firstRun.contains(QStringLiteral("|Начнём с языка|"))) << firstRun.toStdString();

    auto second = launch({});
    firstWindow(*second);
    EXPECT_EQ(firstWindow(*second), QStringLiteral("Kelvaro|Не удалось открыть Kelvaro.\nСейчас недоступно: ") + lockText);
}

TEST_F(DesktopProcessTest, AnEmptyDataDirectoryVariableMeansTheSupportDirectory)
{
    auto process = std::make_unique<DesktopProcess>(home.path());
    process->setVariable("KELVARO_DATA_DIR", "");
    process->start({"--remote-ui"});
    firstWindow(*process);
    EXPECT_TRUE(firstWindow(*process).startsWith(QStringLiteral("Орвендал Пульт")));
    EXPECT_TRUE(fs::exists(home / ".local/share/org.orvendal.kelvaro/control/host-owner.lock"));
}

TEST_F(DesktopProcessTest, TheDocumentsWindowOpensBesideTheBackgroundFlagWithoutALock)
{
    auto process = launch({"--documents", "--background-node"});
    EXPECT_TRUE(firstWindow(*process).startsWith(QStringLiteral("Kelvaro|Документы")));
    EXPECT_FALSE(fs::exists(data() / "studio"));
}

TEST_F(DesktopProcessTest, TheStudioOnAProfileWhoseProjectHasALongGreetingTitleStaysUpAtEachScreenSize)
{
    saveGreetingProfile();
    for (const char *size : {"1366x768", "800x600"}) {
        SCOPED_TRACE(size);
        test::VirtualDisplay display;
        const std::optional<QString> screen = display.start(QString::fromLatin1(size));
        if (!screen)
            GTEST_SKIP() << "Xvfb is not installed (tools/dev installs it)";
        DesktopProcess studio(home.path());
        startStudio(studio, *screen);
        // The studio comes after the start-up's own window; it is asked again at each tick.
        QTimer tick;
        tick.start(100);
        ASSERT_TRUE(test::waitUntil([&] { return shows(studio, greeting); }, std::chrono::seconds(60)))
            << studio.standardError().toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return shows(studio, connectionNotice); }, std::chrono::seconds(60)))
            << "the studio passed its start and tried the agent\n" << shownTexts(studio).toStdString();
        EXPECT_EQ(studio.waitForExit(std::chrono::seconds(10)), std::nullopt) << studio.standardError().toStdString();
        // Its exit status is left out: the leak checker counts the X display's own leaks at exit.
        studio.closeWindows();
        EXPECT_NE(studio.waitForExit(), std::nullopt);
    }
}

// On a screen of `screenSize` (and with the window at `window`, when given), the home, the course
// dashboard and the appearance gallery each rest idle once shown.
void DesktopProcessTest::expectScreensRestIdle(const char *screenSize, QSize window)
{
    saveGreetingProfile();
    test::VirtualDisplay display;
    const std::optional<QString> screen = display.start(QString::fromLatin1(screenSize));
    if (!screen)
        GTEST_SKIP() << "Xvfb is not installed (tools/dev installs it)";
    DesktopProcess studio(home.path());
    startStudio(studio, *screen);
    QTimer tick;
    tick.start(100);
    ASSERT_TRUE(test::waitUntil([&] { return shows(studio, greeting); }, std::chrono::seconds(60)))
        << studio.standardError().toStdString();
    if (!window.isEmpty())
        studio.resizeWindows(window.width(), window.height());
    expectIdleAtItsScrollBarHeights(studio, window, "the home");

    ASSERT_TRUE(studio.click(QStringLiteral("segment-1"))) << shownTexts(studio).toStdString();
    ASSERT_TRUE(studio.click(QStringLiteral("open-trainer"))) << shownTexts(studio).toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return shows(studio, QStringLiteral("Тренажёры и памятки")); }, std::chrono::seconds(30)));
    expectIdleAtItsScrollBarHeights(studio, window, "the course dashboard");

    ASSERT_TRUE(studio.click(QStringLiteral("Назад"))) << shownTexts(studio).toStdString();
    ASSERT_TRUE(studio.click(QStringLiteral("settings"))) << shownTexts(studio).toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return studio.click(QStringLiteral("Варианты оформления")); }, std::chrono::seconds(30)))
        << shownTexts(studio).toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return shows(studio, gallerySample); }, std::chrono::seconds(30)))
        << shownTexts(studio).toStdString();
    expectIdleAtItsScrollBarHeights(studio, window, "the appearance gallery");

    studio.closeWindows();
    EXPECT_NE(studio.waitForExit(), std::nullopt);
}

// A size a test, so that each stays well inside the time one test may take.
TEST_F(DesktopProcessTest, TheScreensRestIdleOnAPortraitScreen)
{
    expectScreensRestIdle("1080x1920", {});
}

TEST_F(DesktopProcessTest, TheScreensRestIdleOnAPortrait4kScreen)
{
    expectScreensRestIdle("2160x3840", {});
}

TEST_F(DesktopProcessTest, TheScreensRestIdleInAWindowWhereTheCourseHeadingOnceLooped)
{
    expectScreensRestIdle("2160x3840", QSize(614, 1763));
}

TEST_F(DesktopProcessTest, TheScreensRestIdleInAWindowWhereTheGalleryColumnsOnceLooped)
{
    expectScreensRestIdle("2160x3840", QSize(812, 2039));
}

TEST_F(DesktopProcessTest, TheRemoteControlOnADisplayComesUpSignedInFromItsStoredSignIn)
{
    test::VirtualDisplay display;
    const std::optional<QString> screen = display.start();
    if (!screen)
        GTEST_SKIP() << "Xvfb is not installed (tools/dev installs it)";
    test::RelayDouble relay;
    test::serveSignedInControl(relay);
    fs::create_directories(data() / "control");
    writeText(data() / "control" / "network-session.json",
              plainJson({{"base", relay.baseUrl().toString()}, {"token", "token-0123456789abcdef"}, {"device_id", "p1"}}));

    DesktopProcess process(home.path());
    process.setVariable("KELVARO_DATA_DIR", QString::fromStdString(data().string()));
    process.setVariable("KELVARO_RELAY_URL", relay.baseUrl().toString());
    process.setVariable("SSL_CERT_FILE", relay.authority().certificateFile());
    process.setVariable("QT_QPA_PLATFORM", QStringLiteral("xcb"));
    process.setVariable("DISPLAY", *screen);
    process.start({"--remote-ui"});

    // The restore ran with the stored token.
    const auto restoring = [&] {
        for (const test::RelayRequest &request : relay.requests())
            if (request.path.endsWith(QLatin1String("/api/me")))
                return request.header("Authorization");
        return QByteArray();
    };
    ASSERT_TRUE(test::waitUntil([&] { return !restoring().isEmpty(); }, std::chrono::seconds(60)))
        << process.standardError().toStdString();
    EXPECT_EQ(restoring(), "Bearer token-0123456789abcdef");

    // Signed in, the window shows the conversation tab and no longer the sign-in heading. The
    // window is asked again at each tick while the relay goes on answering the program.
    QString shown;
    QTimer tick;
    tick.start(100);
    const bool signedIn = test::waitUntil(
        [&] {
            const std::optional<Json> windows = process.shownWindows();
            shown.clear();
            for (const Json &window : windows.value_or(Json::array())) {
                QStringList texts{QString::fromStdString(window.value("title", ""))};
                for (const Json &text : window.value("texts", Json::array()))
                    texts.append(QString::fromStdString(text.get<std::string>()));
                shown += texts.join(QLatin1Char('|')) + QLatin1Char('\n');
            }
            return shown.startsWith(QStringLiteral("Орвендал Пульт|")) && shown.contains(QStringLiteral("|Разговор|"))
                   && !shown.contains(QStringLiteral("Вход в вашу сеть"));
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(signedIn) << shown.toStdString() << process.standardError().toStdString();
}

} // namespace
} // namespace brevanta
