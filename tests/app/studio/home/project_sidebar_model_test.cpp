/*
 * Exercises the sidebar's switching of projects and chats against a real HomeModel and a
 * controller fed with scripted agent replies. The fixture builds the home first and the sidebar on
 * top of it, with dialog callbacks that read their answers from fixture fields at the moment they
 * are called. A test sets those fields or controller flags, runs a coroutine to its end, then
 * compares what the controller selected, what the home's composer holds and which drafts the
 * sidebar kept. The learning examples and the width rules of their grid are checked here too.
 */
#include "app/studio/home/project_sidebar_model.h"

#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/home/home_model.h"
#include "app/studio/home/learning_segment.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent_controller.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;

// The home and its navigation over a scripted controller, with dialogs that answer what the test
// sets and note what they were asked.
class ProjectSidebarModelTest : public test::ScriptedAgentControllerTest
{
protected:
    ProjectSidebarModelTest()
    {
        home = std::make_unique<HomeModel>(
            controller,
            std::make_unique<NetworkLink>(linkHostFor(controller), QUrl(QStringLiteral("http://127.0.0.1:9/")), false, clock),
            clock, [](QString) -> QCoro::Task<> { co_return; });
        // The callbacks capture the fixture, not values, so a test can change an answer between
        // two calls without rebuilding the sidebar.
        ProjectSidebarModel::Dialogs dialogs;
        dialogs.askName = [this]() -> QCoro::Task<std::optional<QString>> {
            ++askedNames;
            const std::optional<QString> answer = nameAnswer;
            co_return answer;
        };
        dialogs.askFolder = [this]() -> QCoro::Task<std::optional<QString>> {
            const std::optional<QString> answer = folderAnswer;
            co_return answer;
        };
        dialogs.confirmChat = [this](QString directory) -> QCoro::Task<bool> {
            confirmedFolders.append(directory);
            const bool answer = confirmAnswer;
            co_return answer;
        };
        dialogs.publish = [this] { ++publishes; };
        sidebar = std::make_unique<ProjectSidebarModel>(*home, std::move(dialogs));
    }

    void TearDown() override
    {
        // Goes in reverse of construction: the sidebar works on the home, and the home on the
        // controller, so both have to go before the base fixture takes its own parts down.
        sidebar.reset();
        home.reset();
        ControllerFixture::TearDown();
    }

    // Runs `action` and yields the failures the home reported.
    QStringList reported(const std::function<QCoro::Task<>()> &action)
    {
        // The spy has to be in place before the action starts, since it records only signals
        // emitted after it is made. An empty result means the action ended without a reported
        // failure.
        QSignalSpy failures(home.get(), &HomeModel::failed);
        test::runTask(action());
        QStringList texts;
        for (const QList<QVariant> &failure : failures)
            texts.append(failure.at(0).toString());
        return texts;
    }

    // Goes straight to the controller, so neither the name dialog nor the publish callback takes
    // part. The new project ends up selected, which is how its id is found; after two calls the
    // second project is the current one.
    QString makeProject(const QString &name)
    {
        test::runTask(controller.createProject(name));
        return *controller.selectedId;
    }

    // True when the switch took place, false when it was declined or not allowed. An exception
    // thrown by the switch comes out of this call.
    bool open(const Json &row) { return test::runTask(sidebar->openSidebarChat(row)); }
    // The name matches no project the tests make, so a switch that succeeds has found its project
    // by the id.
    static Json projectRow(const QString &id) { return Json{{"id", id}, {"name", "x"}}; }

    std::unique_ptr<HomeModel> home;
    std::unique_ptr<ProjectSidebarModel> sidebar;
    // Unset stands for a cancelled dialog, and that is where both answers start.
    std::optional<QString> nameAnswer;
    std::optional<QString> folderAnswer;
    bool confirmAnswer = false;
    int askedNames = 0;
    QStringList confirmedFolders;
    int publishes = 0;
};

TEST(ProjectNameTest, OnlySpacesAreRefusedAndPaddingIsTrimmed)
{
    EXPECT_EQ(ProjectSidebarModel::acceptedName(QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(ProjectSidebarModel::acceptedName(QString()), std::nullopt);
    EXPECT_EQ(ProjectSidebarModel::acceptedName(QStringLiteral("  Расписание команды \t")), QStringLiteral("Расписание команды"));
}

TEST_F(ProjectSidebarModelTest, ANewProjectIsSelectedAndEmptiesTheComposerWhileACancelChangesNothing)
{
    // A segment other than 0 and some text make a reset visible, so the cancelled dialog below can
    // be told apart from a project that was started.
    home->setSegment(1);
    home->setInput(QStringLiteral("старый текст"));
    EXPECT_TRUE(reported([&] { return sidebar->newProject(); }).isEmpty());
    EXPECT_TRUE(controller.projects.empty()) << "cancelled";
    EXPECT_EQ(home->segment(), 1);

    nameAnswer = QStringLiteral("Расписание команды");
    QSignalSpy replaced(home.get(), &HomeModel::inputReplaced);
    EXPECT_TRUE(reported([&] { return sidebar->newProject(); }).isEmpty());
    ASSERT_EQ(controller.projects.size(), 1u);
    EXPECT_EQ(controller.projects[0].name, QStringLiteral("Расписание команды"));
    EXPECT_EQ(controller.projects[0].exampleName, std::nullopt);
    EXPECT_EQ(controller.selectedId, controller.projects[0].id);
    EXPECT_EQ(home->segment(), 0);
    EXPECT_EQ(home->input(), QString());
    EXPECT_EQ(replaced.count(), 1);

    // The name answer is still set, so the refusal comes from the busy flag and not from a
    // cancelled dialog.
    controller.busy = true;
    EXPECT_FALSE(sidebar->newProjectEnabled());
    EXPECT_FALSE(sidebar->openFolderEnabled());
    EXPECT_EQ(reported([&] { return sidebar->newProject(); }), QStringList{QStringLiteral("Сначала остановите текущую задачу")});
    EXPECT_EQ(controller.projects.size(), 1u);
    controller.busy = false;
    // A running switch is a different state from busy: it blocks opening a folder and changing
    // chats, but leaves the new project entry enabled.
    controller.switchingProject = true;
    EXPECT_TRUE(sidebar->newProjectEnabled());
    EXPECT_FALSE(sidebar->openFolderEnabled());
    EXPECT_FALSE(sidebar->switchingAllowed());
}

TEST_F(ProjectSidebarModelTest, ConnectingAFolderOpensItAsAProjectAndAnEmptyPathDoesNothing)
{
    home->setSegment(1);
    home->setInput(QStringLiteral("черновик"));
    // A set answer holding an empty path, unlike the unset one that means cancel. It ends quietly:
    // no failure, no project, and the draft left alone.
    folderAnswer = QString();
    EXPECT_TRUE(reported([&] { return sidebar->openExistingDirectory(); }).isEmpty());
    EXPECT_TRUE(controller.projects.empty());
    EXPECT_TRUE(controller.projectRoots.isEmpty());
    EXPECT_EQ(home->segment(), 1);
    EXPECT_EQ(home->input(), QStringLiteral("черновик"));

    folderAnswer = test::qpath(profile.path() / "absent");
    EXPECT_EQ(reported([&] { return sidebar->openExistingDirectory(); }), QStringList{QStringLiteral("Укажите существующую папку")});

    test::TempDir outside;
    fs::create_directories(outside.path() / "site");
    folderAnswer = test::qpath(outside.path() / "site");
    EXPECT_TRUE(reported([&] { return sidebar->openExistingDirectory(); }).isEmpty());
    // The id and the root are both compared with the canonical path, so a temporary directory
    // reached through a symbolic link still matches. The project's name is the last part of the
    // path.
    const QString real = QString::fromStdString(fs::canonical(outside.path() / "site").string());
    EXPECT_EQ(controller.selectedId, KelvaroController::directoryId(real));
    ASSERT_NE(controller.project(), nullptr);
    EXPECT_EQ(controller.project()->name, QStringLiteral("site"));
    EXPECT_TRUE(controller.projectRoots.contains(real));
    EXPECT_EQ(home->segment(), 0);
    EXPECT_EQ(home->input(), QString());
}

TEST_F(ProjectSidebarModelTest, EachChatKeepsTheTextLeftInItAndEverySwitchPublishes)
{
    // Both projects are made past the sidebar, which leaves the publish count at 0 and B selected,
    // so opening A first is a real switch.
    const QString a = makeProject(QStringLiteral("A"));
    const QString b = makeProject(QStringLiteral("B"));
    ASSERT_TRUE(open(projectRow(a)));
    home->setSegment(1);
    home->setInput(QStringLiteral("текст для A"));

    EXPECT_TRUE(open(projectRow(b)));
    EXPECT_EQ(controller.selectedId, b);
    EXPECT_EQ(home->input(), QString()) << "B has no draft yet";
    EXPECT_EQ(home->segment(), 0);
    home->setInput(QStringLiteral("текст для B"));

    EXPECT_TRUE(open(projectRow(a)));
    EXPECT_EQ(home->input(), QStringLiteral("текст для A"));
    EXPECT_TRUE(open(projectRow(b)));
    EXPECT_EQ(home->input(), QStringLiteral("текст для B"));
    // One for each open above: A, B, A, B.
    EXPECT_EQ(publishes, 4);

    // A refused switch keeps everything as it was; its failure reaches the caller.
    const std::size_t drafts = sidebar->drafts().size();
    EXPECT_ANY_THROW(open(projectRow(QStringLiteral("absent"))));
    EXPECT_EQ(home->input(), QStringLiteral("текст для B"));
    EXPECT_EQ(sidebar->drafts().size(), drafts);
    EXPECT_EQ(publishes, 4);
}

// The draft of the chat being left has to hold what the composer contains when the switch ends,
// not when it starts. Here the text grows halfway through, and B must keep the longer one.
TEST_F(ProjectSidebarModelTest, TextTypedWhileTheSwitchRunsStaysWithTheChatLeft)
{
    const QString a = makeProject(QStringLiteral("A"));
    const QString b = makeProject(QStringLiteral("B"));
    agent.reply(QStringLiteral("account/read"), test::signedInAccount("ana@example.com"));
    agent.reply(QStringLiteral("thread/start"), Json{{"thread", {{"id", "th-b"}, {"turns", Json::array()}}}});
    connectAgent();
    ASSERT_EQ(controller.selectedId, b);
    home->setInput(QStringLiteral("начало"));
    // A has no thread yet: the switch waits for the agent to start one.
    agent.hold(QStringLiteral("thread/start"));
    // Connecting may already have sent such requests, so the wait below looks for one more than
    // this count, not for the first.
    const std::size_t started = agent.requests(QStringLiteral("thread/start")).size();

    // The task is kept instead of being run to its end, so the test can type while the switch is
    // waiting for the held reply.
    QCoro::Task<bool> switching = sidebar->openSidebarChat(projectRow(a));
    ASSERT_TRUE(test::waitUntil([&] { return agent.requests(QStringLiteral("thread/start")).size() > started; }));
    home->setInput(QStringLiteral("начало и продолжение"));
    agent.answerHeld(Json{{"thread", {{"id", "th-a"}, {"turns", Json::array()}}}});

    EXPECT_TRUE(test::runTask(std::move(switching)));
    EXPECT_EQ(controller.selectedId, a);
    EXPECT_EQ(home->input(), QString()) << "A has no draft yet";
    EXPECT_EQ(sidebar->drafts().textOf(b), QStringLiteral("начало и продолжение"));
}

TEST_F(ProjectSidebarModelTest, ACancelledSourceChatAndABusyControllerChangeNothing)
{
    const QString a = makeProject(QStringLiteral("A"));
    home->setInput(QStringLiteral("мой текст"));
    home->setSegment(1);
    // This row carries vscode_id in place of id, which leads through the confirmation dialog. The
    // confirm answer is still false, so the chat is declined.
    const Json chat{{"vscode_id", "thread-7"}, {"label", "Чат"}, {"directory", "/home/ana/site"}};
    EXPECT_FALSE(open(chat));
    EXPECT_EQ(confirmedFolders, QStringList{QStringLiteral("/home/ana/site")});
    EXPECT_EQ(controller.selectedId, a);
    EXPECT_EQ(home->input(), QStringLiteral("мой текст"));
    EXPECT_EQ(home->segment(), 1);
    EXPECT_EQ(sidebar->drafts().size(), 0u);
    EXPECT_EQ(publishes, 0);

    // A chat without a folder is asked about with the empty text.
    EXPECT_FALSE(open(Json{{"vscode_id", "thread-8"}}));
    EXPECT_EQ(confirmedFolders.last(), QString());

    const QString b = makeProject(QStringLiteral("B"));
    // The two flags are tried one at a time, and each is cleared at the end of its round, so every
    // refusal is owed to a single flag.
    const std::function<void(bool)> working[] = {[this](bool on) { controller.busy = on; },
                                                 [this](bool on) { controller.switchingProject = on; }};
    for (const std::function<void(bool)> &setWorking : working) {
        setWorking(true);
        // With consent given beforehand, a false result cannot come from the dialog.
        confirmAnswer = true;
        EXPECT_FALSE(open(projectRow(a)));
        EXPECT_FALSE(open(chat));
        EXPECT_EQ(controller.selectedId, b);
        EXPECT_EQ(confirmedFolders.size(), 2) << "no dialog while the controller works";
        setWorking(false);
    }
    EXPECT_EQ(publishes, 0);
}

TEST_F(ProjectSidebarModelTest, TheStatusRowFollowsTheAgent)
{
    EXPECT_FALSE(sidebar->agentConnected());
    EXPECT_EQ(sidebar->statusText(), QStringLiteral("Связь не установлена"));
    EXPECT_FALSE(sidebar->showsDisconnect());
    // The text and the disconnect button follow different rules: the text needs both connected and
    // authenticated, while the button appears as soon as connected is set.
    controller.connected = true;
    EXPECT_EQ(sidebar->statusText(), QStringLiteral("Связь не установлена")) << "not signed in";
    EXPECT_TRUE(sidebar->showsDisconnect());
    controller.authenticated = true;
    EXPECT_EQ(sidebar->statusText(), QStringLiteral("Codex на связи"));
    controller.busy = true;
    EXPECT_FALSE(sidebar->disconnectEnabled());
    controller.busy = false;
    controller.connecting = true;
    EXPECT_FALSE(sidebar->switchingAllowed());
}

TEST_F(ProjectSidebarModelTest, ProjectRowsCarryTheTitleElseTheName)
{
    makeProject(QStringLiteral("Сайт"));
    // Only the first project gets a title, so the rows cover both branches: one shows its title
    // beside the unchanged name, the other repeats its name as the title.
    controller.projects[0].title = QStringLiteral("Лендинг");
    makeProject(QStringLiteral("Бот"));
    const JsonArray rows = sidebar->projectRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("name"), "Сайт");
    EXPECT_EQ(rows[0].at("title"), "Лендинг");
    EXPECT_EQ(rows[1].at("title"), "Бот");
    EXPECT_TRUE(rows[1].at("thread_id").is_null());
}

TEST_F(ProjectSidebarModelTest, AnExampleMakesABoundProjectEachTimeAndFillsTheComposer)
{
    // Taken by reference because lesson() is compared by address below, which holds only while
    // learningExamples() hands out the same stored objects.
    const LearningExample &calculator = learningExamples()[0];
    home->setSegment(1);
    home->markTried();
    EXPECT_TRUE(reported([&] { return chooseLearningExample(*home, 0); }).isEmpty());
    ASSERT_EQ(controller.projects.size(), 1u);
    EXPECT_EQ(controller.projects[0].name, QStringLiteral("Калькулятор с историей"));
    EXPECT_EQ(controller.projects[0].exampleName, QStringLiteral("Калькулятор с историей"));
    EXPECT_EQ(home->lesson(), &calculator);
    EXPECT_FALSE(home->tried());
    EXPECT_EQ(home->segment(), 0);
    EXPECT_EQ(home->input(),
              QStringLiteral("Хочу калькулятор с историей. Считает выражения, помнит предыдущие вычисления и помогает "
                             "заметить ошибки ввода. Сделай рабочую версию и помоги мне её проверить."));

    // The same example again does not reopen the first project: the example name repeats, the id
    // differs.
    EXPECT_TRUE(reported([&] { return chooseLearningExample(*home, 0); }).isEmpty());
    ASSERT_EQ(controller.projects.size(), 2u);
    EXPECT_NE(controller.projects[0].id, controller.projects[1].id);
    EXPECT_EQ(controller.projects[1].exampleName, calculator.title);
}

TEST_F(ProjectSidebarModelTest, WhileBusyTheOwnProjectStillAsksForANameAndIsThenRefused)
{
    controller.busy = true;
    home->setSegment(1);
    nameAnswer = QStringLiteral("Моё");
    // The refusal comes last: by then the segment is back at 0 and the name has been asked for
    // once, but no project is made.
    EXPECT_EQ(reported([&] { return startOwnProject(*sidebar); }), QStringList{QStringLiteral("Сначала остановите текущую задачу")});
    EXPECT_EQ(askedNames, 1);
    EXPECT_EQ(home->segment(), 0);
    EXPECT_TRUE(controller.projects.empty());
    EXPECT_EQ(reported([&] { return chooseLearningExample(*home, 1); }),
              QStringList{QStringLiteral("Сначала остановите текущую задачу")});
}

TEST(LearningGridTest, TwoColumnsOnlyAbove700Pixels)
{
    struct Case
    {
        int width;
        int columns;
        int card;
    } cases[] = {{320, 1, 320}, {700, 1, 700}, {701, 2, 342}, {1120, 2, 552}};
    // The two-column rows fit (width - 16) / 2 rounded down: 701 gives 342.5, so 342, and 1120
    // gives 552. At 700 a single card still takes the full width.
    for (const Case &row : cases) {
        EXPECT_EQ(learningColumns(row.width), row.columns) << row.width;
        EXPECT_EQ(learningCardWidth(row.width), row.card) << row.width;
    }
}

} // namespace
} // namespace brevanta
