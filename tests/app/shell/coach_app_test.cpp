/*
 * Exercises the studio root with a scripted agent, a link whose state the tests set, and a startup
 * choice kept as a real JSON file in a temporary directory. Activation is driven directly through
 * complete(), or through a setup session that calls it and then moves the link into the home. The
 * file is read back as text, so a refusal must leave it unchanged byte for byte. The remaining
 * tests build the window and search its children for the screen, theme, size and line spacing.
 */
#include "app/shell/coach_app.h"

#include "app/course/progress_controller.h"
#include "app/course/progress_store.h"
#include "app/design/appearance/appearance_app.h"
#include "app/design/kit/body_text.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/first_start/desktop_activation.h"
#include "app/studio/first_start/desktop_device_setup.h"
#include "app/studio/first_start/desktop_setup_session.h"
#include "app/studio/first_start/desktop_startup_store.h"
#include "app/studio/home/coach_home.h"
#include "app/studio/home/home_model.h"
#include "tests/app/course/course_fixture.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent_controller.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace brevanta {
namespace {

namespace fs = std::filesystem;

// Tests compare this text with the whole file, so key order and spacing count. Only
// activation_complete changes when completion succeeds.
const std::string pendingChoice =
    R"({"schema":1,"language":"ru","mode":"assistant","activation_complete":false,"full_access":true})";

// The studio root over a scripted agent, a course, a pending first-start choice and a link whose
// state the test sets.
class CoachAppTest : public test::ScriptedAgentControllerTest
{
protected:
    // Members are initialised in declaration order: the stores need data's path, progress needs
    // its store, and app needs both store and progress.
    CoachAppTest()
        : course(test::fixtureCourse())
        , store(test::qpath(data.path()))
        , progressStore(test::qpath(data.path() / "progress"))
        , progress(Progress{}, progressStore)
        , link(std::make_unique<NetworkLink>(linkHostFor(controller), QUrl(QStringLiteral("http://127.0.0.1:9/")), false, clock))
        , app(CoachApp::Parts{.controller = controller,
                              .course = course,
                              .progress = progress,
                              .appearance = nullptr,
                              .startupStore = &store,
                              .clock = clock,
                              .environment = {}})
    {
        agent.reply(QStringLiteral("account/read"), test::signedInAccount("ana@example.com"));
        agent.reply(QStringLiteral("model/list"), Json{{"data", {{{"model", "gpt-5"}, {"isDefault", true}}}}});
        agent.reply(QStringLiteral("thread/start"), Json{{"thread", {{"id", "th-1"}, {"turns", Json::array()}}}});
        agent.reply(QStringLiteral("thread/resume"), Json{{"thread", {{"id", "th-1"}, {"turns", Json::array()}}}});
        // The choice goes into the file after store was constructed, so completion has to read it
        // at the time of the call; tests swap the contents the same way.
        test::writeText(data.path() / "desktop-startup.json", pendingChoice);
    }

    void TearDown() override
    {
        // A test may have moved the link into a setup session, which leaves this pointer null.
        // Otherwise the link goes before the controller it was built over is torn down.
        if (link)
            link->dispose();
        link.reset();
        ControllerFixture::TearDown();
    }

    // Sign-in is true in either case, so a refusal comes down to trust or connection alone. Both
    // are set on each call, so neither carries over from an earlier one.
    void readyDevice(bool trusted = true, bool connected = true)
    {
        test::setLinkState(*link, {.signedIn = true, .trusted = trusted});
        link->setStateForTest({.connected = connected});
    }

    // Runs the completion to its end and gives the failure's message; an empty string means it
    // succeeded.
    QString completion() { return test::failureMessage([this] { test::runTask(app.complete(*link)); }); }
    std::string stored() const { return test::readText(data.path() / "desktop-startup.json"); }

    // Declared first so that it is destroyed last, after the stores whose paths lie inside it.
    test::TempDir data;
    Course course;
    DesktopStartupStore store;
    ProgressStore progressStore;
    ProgressController progress;
    std::unique_ptr<NetworkLink> link;
    CoachApp app;
};

// Each refusal is reached with the other conditions met, so its message points to the one that
// failed.
TEST_F(CoachAppTest, CompletionRefusesWhatIsNotReadyAndLeavesTheChoicePending)
{
    readyDevice();
    EXPECT_EQ(completion(), QStringLiteral("Сначала подключите AI")) << "the agent is not connected";
    connectAgent();
    ASSERT_TRUE(controller.connected && controller.authenticated);
    controller.authenticated = false;
    EXPECT_EQ(completion(), QStringLiteral("Сначала подключите AI")) << "signed out";
    controller.authenticated = true;
    EXPECT_EQ(stored(), pendingChoice);

    const std::string control =
        R"({"schema":1,"language":"ru","mode":"control","activation_complete":true,"full_access":false})";
    // Completion must not overwrite a choice that has changed to another mode in the meantime: the
    // control text has to survive whole.
    test::writeText(data.path() / "desktop-startup.json", control);
    EXPECT_EQ(completion(), QStringLiteral("Изменился режим запуска"));
    EXPECT_EQ(stored(), control);
    test::writeText(data.path() / "desktop-startup.json", pendingChoice);

    readyDevice(false, true);
    EXPECT_EQ(completion(), QStringLiteral("Сначала подключите устройство к своей сети")) << "untrusted";
    readyDevice(true, false);
    EXPECT_EQ(completion(), QStringLiteral("Сначала подключите устройство к своей сети")) << "not connected";
    EXPECT_EQ(stored(), pendingChoice);
}

// A stale .new file must neither block the save nor remain after it. full_access keeps the true it
// was read with.
TEST_F(CoachAppTest, CompletionSavesActivationWithTheFullAccessReadEvenAfterACutShortSave)
{
    connectAgent();
    readyDevice();
    test::writeText(data.path() / "desktop-startup.json.new", "left by an interrupted save");
    EXPECT_EQ(completion(), QString());
    EXPECT_EQ(stored(), R"({"schema":1,"language":"ru","mode":"assistant","activation_complete":true,"full_access":true})");
    EXPECT_FALSE(fs::exists(data.path() / "desktop-startup.json.new"));
    ASSERT_EQ(controller.projects.size(), 1u) << "the first conversation";
    EXPECT_EQ(controller.projects[0].name, QStringLiteral("Моя Kelvaro"));
    EXPECT_EQ(controller.model, QStringLiteral("gpt-5"));
    EXPECT_EQ(controller.phase, QStringLiteral("Codex подключён. Можно разговаривать"));
}

// The hidden model replaces gpt-5 in the list, which leaves nothing to start a conversation with.
// The refusal may leave no trace: no project is added and the choice stays pending.
TEST_F(CoachAppTest, FirstConversationNeedsAVisibleModel)
{
    agent.reply(QStringLiteral("model/list"), Json{{"data", {{{"model", "hidden-one"}, {"hidden", true}}}}});
    connectAgent();
    readyDevice();
    EXPECT_EQ(completion(), QStringLiteral("Для аккаунта пока нет доступных моделей"));
    EXPECT_EQ(stored(), pendingChoice);
    EXPECT_TRUE(controller.projects.empty());
}

// Goes through the setup's own models instead of calling complete() directly. Two failed attempts
// come first, to show that the same activation can be tried again and that the home is built only
// after a success.
TEST_F(CoachAppTest, OpeningTheConversationCompletesActivationAndHandsTheVeryLinkToTheHome)
{
    connectAgent();
    readyDevice();
    NetworkLink *made = link.get();
    std::vector<NetworkLink *> built;
    // The first callback saves the activation; the second takes ownership of the link and builds
    // the home. built records each link passed to the second, so it counts the calls as well.
    auto *session = new DesktopSetupSession(
        controller, [this](NetworkLink &given) { return app.complete(given); },
        [&](std::unique_ptr<NetworkLink> given) {
            built.push_back(given.get());
            return app.home(std::move(given));
        },
        std::move(link), clock);
    DesktopDeviceSetupModel &setup = *session->setup()->model();
    setup.continueToPermissions();
    setup.continueToAi();
    ASSERT_NE(session->setup()->activation(), nullptr);
    DesktopActivationModel &activation = *session->setup()->activation()->model();
    // finish() leaves its failure in error(), with one general text for either cause, unlike
    // completion(), which gives the specific message.
    const auto openConversation = [&] {
        test::runTask(activation.finish());
        return activation.error();
    };

    controller.authenticated = false;
    EXPECT_EQ(openConversation(), DesktopActivationModel::failureText) << "the agent is not signed in";
    controller.authenticated = true;
    const std::string control =
        R"({"schema":1,"language":"ru","mode":"control","activation_complete":true,"full_access":false})";
    test::writeText(data.path() / "desktop-startup.json", control);
    EXPECT_EQ(openConversation(), DesktopActivationModel::failureText) << "the choice became the remote control";
    EXPECT_EQ(stored(), control);
    EXPECT_TRUE(built.empty()) << "setup stays";
    EXPECT_NE(session->setup(), nullptr);

    test::writeText(data.path() / "desktop-startup.json", pendingChoice);
    EXPECT_EQ(openConversation(), QString());
    EXPECT_EQ(stored(), R"({"schema":1,"language":"ru","mode":"assistant","activation_complete":true,"full_access":true})");
    ASSERT_EQ(built, std::vector<NetworkLink *>{made});
    auto *home = qobject_cast<CoachHome *>(session->home());
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(&home->model().link(), made);
    EXPECT_EQ(session->link(), nullptr);
    EXPECT_EQ(session->setup(), nullptr);
    EXPECT_FALSE(made->disposed()) << "the setup no longer owns it";
    // The link may be destroyed through the event loop and not within the delete, so the signal is
    // awaited. The spy avoids reading made after it is gone.
    QSignalSpy gone(made, &QObject::destroyed);
    delete session;
    ASSERT_TRUE(test::waitUntil([&] { return gone.count() == 1; })) << "the home gave it up";
}

// Closing saves nothing: the choice stays pending, so a second build() on the same app opens at
// the account step once more.
TEST_F(CoachAppTest, ClosingTheWindowDuringSetupDisposesItsLinkAndTheNextStartBeginsAgain)
{
    const auto firstTitle = [](const AppearanceApp &frame) {
        return frame.findChild<QLabel *>(QStringLiteral("setup-title"))->text();
    };
    auto frame = std::unique_ptr<AppearanceApp>(app.build());
    ASSERT_NE(frame->findChild<DesktopSetupSession *>(), nullptr);
    EXPECT_EQ(firstTitle(*frame), DesktopDeviceSetupModel::accountTitle);
    NetworkLink *own = frame->findChild<DesktopSetupSession *>()->link();
    ASSERT_NE(own, nullptr);
    QSignalSpy gone(own, &QObject::destroyed);
    frame.reset();
    // The link goes with the window at once, so nothing of it can poll on afterwards.
    EXPECT_EQ(gone.count(), 1);
    EXPECT_EQ(stored(), pendingChoice);

    frame.reset(app.build());
    EXPECT_EQ(firstTitle(*frame), DesktopDeviceSetupModel::accountTitle);
}

TEST_F(CoachAppTest, WithoutAStoreTheRootIsTheHomeUnderItsTitle)
{
    // startupStore is left unset, which leads straight to the home; the fixture's app below has
    // the store with a pending choice and opens the setup.
    CoachApp homeOnly(CoachApp::Parts{.controller = controller, .course = course, .progress = progress, .clock = clock, .environment = {}});
    std::unique_ptr<AppearanceApp> frame(homeOnly.build());
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Kelvaro · ваши идеи с Codex"));
    EXPECT_NE(frame->findChild<CoachHome *>(), nullptr);
    EXPECT_EQ(frame->findChild<DesktopSetupSession *>(), nullptr);
    std::unique_ptr<AppearanceApp> setup(app.build());
    EXPECT_NE(setup->findChild<DesktopSetupSession *>(), nullptr);
    EXPECT_EQ(setup->findChild<CoachHome *>(), nullptr);
}

TEST_F(CoachAppTest, TheStudioThemeIsInkOnWarmPaperWithRoomyFilledButtons)
{
    CoachApp homeOnly(CoachApp::Parts{.controller = controller, .course = course, .progress = progress, .clock = clock, .environment = {}});
    std::unique_ptr<AppearanceApp> frame(homeOnly.build());
    EXPECT_EQ(frame->theme().fontFamily, QStringLiteral("CourseSans"));
    EXPECT_EQ(frame->theme().scheme.primary, 0xFF183D3Bu);
    // The other roles come from the tonal scheme of the ink, not from the toolkit's purple baseline.
    EXPECT_EQ(frame->theme().scheme.secondaryContainer, 0xFFCCE8E5u);
    EXPECT_EQ(frame->theme().canvas, 0xFFFFFFFFu) << "the white surface";
    EXPECT_EQ(frame->palette().color(QPalette::Window), QColor::fromRgba(0xFFF5F3ED));
    EXPECT_EQ(frame->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF183D3B));

    auto *button = new QPushButton(QStringLiteral("Открыть разговор"), frame->findChild<CoachHome *>());
    // The variant has to be set before ensurePolished(), which applies the style, or the size hint
    // could be measured without it.
    button->setProperty("variant", QStringLiteral("filled"));
    button->ensurePolished();
    const QSize hint = button->sizeHint();
    const QFontMetrics metrics(button->font());
    // With a font 17 px high the hint must be at least 17 + 36 = 53 px; a label 100 px wide needs
    // 100 + 40 = 140 px.
    EXPECT_GE(hint.height(), metrics.height() + 2 * 18) << "18 px above and below the label";
    EXPECT_GE(hint.width(), metrics.horizontalAdvance(button->text()) + 2 * 20) << "20 px either side";
}

TEST_F(CoachAppTest, TheWindowOpensAsLargeAsTheScreenAllowsUpTo1280By800WithItsFrame)
{
    std::unique_ptr<AppearanceApp> frame(app.build());
    const QSize available = QGuiApplication::primaryScreen()->availableSize();
    // boundedTo takes the smaller value for each side: a 1366x768 area gives 1280x768, a 1920x1080
    // one the full 1280x800.
    EXPECT_EQ(frame->size(), QSize(1280, 800).boundedTo(available));
    EXPECT_GT(frame->width(), frame->minimumSizeHint().width()) << "not at the setup's smallest";
    frame->show();
    const QRect availableArea = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(test::waitUntil([&] { return availableArea.contains(frame->frameGeometry()); }))
        << "the title bar and the window's bottom edge both on the screen";
}

// The spacing is measured against a plain QLabel with the same text, font and width, so the check
// does not depend on the machine's fonts.
TEST_F(CoachAppTest, TheSetupsBodyTextRunsAtOneAndAHalfLines)
{
    std::unique_ptr<AppearanceApp> frame(app.build());
    frame->resize(800, 600);
    frame->show();
    BodyText *body = nullptr;
    for (BodyText *candidate : frame->findChildren<BodyText *>()) {
        if (candidate->plainText() == DesktopDeviceSetupModel::accountText)
            body = candidate;
    }
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return body->isVisible(); }));

    QLabel plain(DesktopDeviceSetupModel::accountText);
    plain.setWordWrap(true);
    plain.setFont(body->font());
    const int width = 240;
    const int lines = plain.heightForWidth(width) / QFontMetrics(body->font()).lineSpacing();
    ASSERT_GE(lines, 2) << "a paragraph of several lines";
    // For example, four lines of 20 px make the label 80 px high, so the body should be near 120
    // px; the tolerance admits 108 to 132 px.
    EXPECT_NEAR(double(body->heightForWidth(width)) / plain.heightForWidth(width), 1.5, 0.15);
}

} // namespace
} // namespace brevanta
