/*
 * Drives a HomeModel over a controller whose agent is scripted, and checks what the home sends,
 * what it reports and which texts it shows. The fixture scripts the agent's replies, builds the
 * home and offers helpers that submit a text, read the last turn's input and collect reported
 * failures. A typical test selects a project, connects the agent, calls the home, then compares
 * the requests the agent recorded with the controller's state. Replies have to be scripted before
 * the step that asks for them, and a running turn has to end before the next send can start.
 */
#include "app/studio/home/home_model.h"

#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/conversation/desktop_composer.h"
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
using test::qpath;

// The id must be the threadId that endsTurns() puts in its notifications, "th-1" in this fixture.
// The empty turns list makes it a thread without history.
JsonObject threadReply(const char *id)
{
    return JsonObject{{"thread", {{"id", id}, {"turns", Json::array()}}}, {"model", "gpt-thread"}};
}

// Tests pass just the params they look at, such as a lone cwd, so the home also meets requests
// without a reason or a command.
Json approval(const char *id, Json params = Json::object())
{
    return Json{{"id", id}, {"method", "item/commandExecution/requestApproval"}, {"params", std::move(params)}};
}

Json question(const char *id, Json questions)
{
    return Json{{"id", id}, {"method", "item/tool/requestUserInput"}, {"params", {{"questions", std::move(questions)}}}};
}

// The home over a controller whose agent is scripted, on a link to a closed loopback port.
class HomeModelTest : public test::ScriptedAgentControllerTest
{
protected:
    // The replies are scripted before anything connects, so connectAgent() finds a signed-in
    // account and the first send gets a thread. A test that needs another answer scripts the same
    // method again before it connects or sends.
    HomeModelTest()
    {
        agent.reply(QStringLiteral("thread/start"), threadReply("th-1"));
        agent.reply(QStringLiteral("account/read"), test::signedInAccount("ana@example.com"));
        endsTurns();
        home = std::make_unique<HomeModel>(
            controller,
            std::make_unique<NetworkLink>(linkHostFor(controller), QUrl(QStringLiteral("http://127.0.0.1:9/")), false, clock),
            clock, [this](QString address) -> QCoro::Task<> {
                // Recording the address in place of opening a browser lets tests compare exactly
                // what got through.
                opened.append(address);
                co_return;
            });
    }

    void TearDown() override
    {
        // The home was built on the controller, so it goes first, while the base fixture still
        // holds what it refers to.
        home.reset();
        ControllerFixture::TearDown();
    }

    // turn/start is answered with a new turn, which the agent then starts and ends.
    void endsTurns(std::function<void()> meanwhile = {})
    {
        // The handler outlives this call, so it holds its own copy of `meanwhile`. Calling
        // endsTurns() again also puts a working answer back after agent.refuse().
        agent.answer(QStringLiteral("turn/start"), [this, meanwhile](const Json &) {
            // Runs while the sender still waits for its reply, which is how a test makes something
            // happen in the middle of a send.
            if (meanwhile)
                meanwhile();
            const std::string turn = "turn-" + std::to_string(++turns);
            const Json params{{"threadId", "th-1"}, {"turn", {{"id", turn}}}};
            // Both notices are issued before the reply is returned, so the agent has already
            // reported the turn completed when the reply calls it inProgress.
            agent.notify(QStringLiteral("turn/started"), params);
            agent.notify(QStringLiteral("turn/completed"),
                         Json{{"threadId", "th-1"}, {"turn", {{"id", turn}, {"status", "completed"}}}});
            return JsonObject{{"turn", {{"id", turn}, {"status", "inProgress"}, {"items", Json::array()}}}};
        });
    }

    // A project "p1" with its folder, selected.
    fs::path selectProject(std::optional<QString> exampleName = std::nullopt)
    {
        // The project goes straight into the controller's fields, which notifies no listener. For
        // the home to find a lesson, exampleName must equal the title of an entry in
        // learningExamples().
        KelvaroProject project{QStringLiteral("p1"), QStringLiteral("Проект")};
        project.exampleName = exampleName;
        controller.projects.push_back(project);
        controller.selectedId = QStringLiteral("p1");
        // The folder is named by the project's id; the file viewer test relies on this layout when
        // it reaches for a neighbour with ../p1x.
        const fs::path folder = profile.path() / "projects" / "p1";
        fs::create_directories(folder);
        return folder;
    }

    // The home sends its own input, so the text is set there first. The result is what the home's
    // submit() reported, not whether the turn went well.
    bool submit(const QString &text)
    {
        home->setInput(text);
        const bool sent = test::runTask(home->submit(false, {}));
        // A turn ends through notifications, perhaps after submit() has returned, and a send
        // during a turn is refused. ADD_FAILURE is used because ASSERT macros need a function
        // returning void.
        if (!test::waitUntil([&] { return !controller.busy; }))
            ADD_FAILURE() << "the turn did not end";
        return sent;
    }

    // The turn text the agent received last.
    std::string lastTurnText() const
    {
        // Needs at least one recorded turn/start, since back() has no meaning on an empty list.
        // The input is searched as one JSON text, so a find() covers all its parts.
        return plainJson(agent.requests(QStringLiteral("turn/start")).back().at("input"));
    }

    // Runs `action` in the home's guard and yields what it reported.
    QStringList guarded(std::function<QCoro::Task<>()> action)
    {
        // The spy has to be in place before the action runs. An empty list means that no failure
        // was signalled, which is also the outcome when a closed home keeps a failure to itself.
        QSignalSpy failures(home.get(), &HomeModel::failed);
        test::runTask(home->guard(std::move(action)));
        QStringList texts;
        for (const QList<QVariant> &failure : failures)
            texts.append(failure.at(0).toString());
        return texts;
    }

    // A test may reset it early; TearDown() then resets an empty pointer, which does nothing.
    std::unique_ptr<HomeModel> home;
    // Addresses the home passed on to be opened, in order; a refused address does not appear here.
    QStringList opened;
    // Number of the last scripted turn. It is raised before use, so the first turn is "turn-1",
    // and tests build ids from it.
    int turns = 0;
};

// The agent is not connected here, yet submit() makes and selects a project before it gives up. A
// result of false therefore does not mean that nothing changed.
TEST_F(HomeModelTest, SubmitWithoutAProjectMakesTheFirstOneEvenWhileDisconnected)
{
    EXPECT_FALSE(submit(QStringLiteral("Сделай сайт")));
    ASSERT_EQ(controller.projects.size(), 1u);
    EXPECT_EQ(controller.projects[0].name, HomeModel::firstProjectName);
    EXPECT_EQ(controller.selectedId, controller.projects[0].id);
    EXPECT_EQ(home->input(), QStringLiteral("Сделай сайт")) << "nothing was sent: the text stays";

    EXPECT_FALSE(submit(QStringLiteral("   "))) << "blank text without files is not sent";
    controller.busy = true;
    // The blank text replaced the input, so it is set again. The home is called directly because
    // the fixture's submit() would wait for a busy flag that nothing here clears.
    home->setInput(QStringLiteral("Сделай сайт"));
    EXPECT_FALSE(test::runTask(home->submit(false, {})));
    controller.busy = false;
    EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());
}

TEST_F(HomeModelTest, APhonesJobKeepsTheStudioFromStartingATurn)
{
    connectAgent();
    RelayedJob &job = home->link().relayedJob();
    const QString notFree = QStringLiteral("Сначала подключите свободного помощника");
    // askDocuments() reports a refusal by throwing, where submit() returns false, so the text is
    // caught here for comparison.
    const auto askDocuments = [&] {
        return test::failureMessage([&] { test::runTask(home->askDocuments(QStringLiteral("Сравни"), {QStringLiteral("doc-a")})); });
    };
    // The phone's job is accepted while the studio makes the project its send needs.
    bool acceptOnProject = true;
    // The connection ends with this object. It is declared after the flag the handler captures by
    // reference, so it is destroyed first.
    QObject watching;
    QObject::connect(&controller, &KelvaroController::changed, &watching, [&] {
        // The signal can come more than once; the check of job.id() keeps a job that is already
        // held from being admitted again.
        if (acceptOnProject && !controller.projects.empty() && !job.id()) {
            job.admit();
            job.accept(QStringLiteral("12"));
        }
    });
    // The job arrives inside this call, once the project exists. A check made just at the start of
    // submit() would miss it, so the home has to look again after making the project.
    EXPECT_FALSE(submit(QStringLiteral("Задача")));
    ASSERT_EQ(controller.projects.size(), 1u);
    EXPECT_EQ(home->input(), QStringLiteral("Задача"));
    ASSERT_TRUE(job.id());

    // Now the job is held from the start and the project exists, so the refusal comes without a
    // project being made.
    EXPECT_FALSE(submit(QStringLiteral("Задача")));
    EXPECT_FALSE(home->readyEnabled());
    // A ready-made request checks as the composer does, whatever its button shows.
    test::runTask(home->runReady(0));
    EXPECT_FALSE(home->mayAskDocuments());
    EXPECT_EQ(askDocuments(), notFree);

    // The projects are cleared before the job is released, so the handler above finds none until
    // askDocuments() makes one. The job is then taken in the middle of that call, as it was for
    // submit().
    controller.projects.clear();
    controller.selectedId.reset();
    job.release();
    EXPECT_EQ(askDocuments(), notFree);
    ASSERT_EQ(controller.projects.size(), 1u);
    EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());

    // A documents request the controller starts nothing for says so.
    acceptOnProject = false;
    job.release();
    controller.switchingProject = true;
    EXPECT_EQ(askDocuments(), notFree);
    controller.switchingProject = false;
    EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());

    EXPECT_TRUE(home->readyEnabled());
    EXPECT_TRUE(submit(QStringLiteral("Задача")));
    EXPECT_EQ(agent.requests(QStringLiteral("turn/start")).size(), 1u);
}

TEST_F(HomeModelTest, FilesAttachedBeforeTheFirstProjectFollowItWhenItsFirstTaskDoesNotStart)
{
    connectAgent();
    ASSERT_TRUE(controller.authenticated);
    test::TempDir outside;
    test::writeText(outside.path() / "report.bin", "data");
    const QString source = qpath(outside.path() / "report.bin");
    // Wired as the home wires its composer.
    DesktopComposer composer(
        controller, home->link(),
        [this](bool fullAccess, std::vector<ChatAttachment> attachments) { return home->submit(fullAccess, std::move(attachments)); },
        [source]() -> QCoro::Task<std::optional<QString>> { co_return source; }, clock);
    DesktopComposerModel &model = composer.model();
    test::runTask(model.attach());
    ASSERT_EQ(model.attached().size(), 1u);
    // With no project selected, the file is kept under a placeholder key. When the send makes a
    // project the key becomes that project's id, and the file has to move with it or it would drop
    // out of the composer.
    EXPECT_EQ(model.attachmentKey(), DesktopComposerModel::newProjectKey);

    // Refusing the turn separates the two steps of a first send: the project is made, but the task
    // does not start.
    agent.refuse(QStringLiteral("turn/start"), QStringLiteral("Нет модели"));
    // The composer's callback hands over access and attachments but no text, so the home needs the
    // text in its own input as well.
    home->setInput(QStringLiteral("Проверь отчёт"));
    test::runTask(model.send(QStringLiteral("Проверь отчёт")));
    ASSERT_EQ(controller.projects.size(), 1u) << "the send made the first project";
    EXPECT_EQ(controller.phase, QStringLiteral("Задача не началась"));
    EXPECT_EQ(model.attachmentKey(), controller.projects[0].id);
    ASSERT_EQ(model.attached().size(), 1u) << "the file stays with the project the send made";
    EXPECT_EQ(model.attached()[0].name, QStringLiteral("report.bin"));

    // The retry sends it.
    endsTurns();
    // The input is not set again: a refused send leaves the text in the home, and submit() reads
    // it from there.
    test::runTask(model.send(QStringLiteral("Проверь отчёт")));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
    EXPECT_NE(lastTurnText().find("report.bin"), std::string::npos);
    EXPECT_TRUE(model.attached().empty());
}

TEST_F(HomeModelTest, ASentTaskClearsTheFieldAndTheLessonGoesWithTheFirstMessageOnly)
{
    // The first entry is the one whose conditions forbid eval, which the test looks for below, so
    // the order of the table matters here.
    selectProject(learningExamples()[0].title);
    connectAgent();
    ASSERT_TRUE(controller.authenticated);
    QSignalSpy replaced(home.get(), &HomeModel::inputReplaced);

    EXPECT_TRUE(submit(QStringLiteral("Хочу калькулятор")));
    EXPECT_EQ(home->input(), QString());
    // The spy was there before submit() called setInput(), so a count of one shows that setInput()
    // itself emits nothing and that the signal comes from clearing the field after the send.
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_EQ(replaced[0][0].toString(), QString());
    EXPECT_NE(lastTurnText().find("Условия выбранного учебного проекта"), std::string::npos);
    EXPECT_NE(lastTurnText().find("Не используй eval"), std::string::npos);

    // Same project and thread, second message: the lesson's conditions are left out and the user's
    // text goes alone.
    EXPECT_TRUE(submit(QStringLiteral("Добавь кнопку")));
    EXPECT_EQ(lastTurnText().find("Условия выбранного учебного проекта"), std::string::npos);
    EXPECT_NE(lastTurnText().find("Добавь кнопку"), std::string::npos);
}

TEST_F(HomeModelTest, ARefusedSendKeepsTheTextAndTextTypedMeanwhileIsNotCleared)
{
    selectProject();
    connectAgent();
    // Set by hand to hold the controller in the middle of a switch; no request reaches the agent
    // at all, unlike the refusal below, which comes from the agent.
    controller.switchingProject = true;
    EXPECT_FALSE(submit(QStringLiteral("Задача"))) << "a send while the project switches starts nothing";
    EXPECT_EQ(home->input(), QStringLiteral("Задача"));
    EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());
    controller.switchingProject = false;

    agent.refuse(QStringLiteral("turn/start"), QStringLiteral("Нет модели"));
    EXPECT_FALSE(submit(QStringLiteral("Задача")));
    EXPECT_TRUE(controller.detail.has_value());
    EXPECT_EQ(home->input(), QStringLiteral("Задача"));

    controller.detail.reset();
    // The input grows from "Задача" to "Задача и ещё" while turn/start is being answered. The send
    // succeeds, but the field no longer holds what was sent, so clearing it would lose the added
    // words.
    endsTurns([this] { home->setInput(QStringLiteral("Задача и ещё")); });
    EXPECT_TRUE(submit(QStringLiteral("Задача")));
    EXPECT_EQ(home->input(), QStringLiteral("Задача и ещё"));
}

TEST_F(HomeModelTest, OnlyTheFirstRequestShowsAndAnswersGoBackToTheAgent)
{
    selectProject();
    connectAgent();
    // The second request mixes a numeric id, an empty id and a question with options, so one
    // request covers each way a question is read.
    controller.pendingRequests = {approval("r1", {{"reason", "Нужна запись"}, {"command", "touch a"}}),
                                  question("r2", Json::array({{{"id", 7}, {"question", "Какой цвет?"}},
                                                              {{"id", ""}, {"question", "Без номера?"}},
                                                              {{"id", "q2"},
                                                               {"question", "Размер?"},
                                                               {"options", Json::array({{{"label", "L"}, {"description", "крупный"}}})}}}))};
    const RequestCardTexts first = HomeModel::requestTexts(*home->firstRequest());
    EXPECT_FALSE(first.question);
    EXPECT_EQ(first.title, QStringLiteral("Codex просит разрешение"));
    EXPECT_EQ(first.firstButton, QStringLiteral("Посмотреть действие"));
    // The text is reason, blank line, command, blank line, folder. This request names no cwd, so
    // the project's directory stands in.
    EXPECT_EQ(home->approvalDetails(*home->firstRequest()),
              QStringLiteral("Нужна запись\n\ntouch a\n\nПапка: ") + controller.projectDirectory());
    // A missing reason and command leave their separators in place: "" + "\n\n" + "" + "\n\n"
    // gives the four line breaks before the folder.
    EXPECT_EQ(home->approvalDetails(approval("r0", {{"cwd", "/srv/x"}})), QStringLiteral("\n\n\n\nПапка: /srv/x"));

    home->approve(*home->firstRequest());
    EXPECT_EQ(controller.phase, QStringLiteral("Ответ отправлен Codex"));
    ASSERT_NE(home->firstRequest(), nullptr);
    // Copied, because answering removes the request from the pending list and firstRequest()
    // points at the one held there.
    const Json next = *home->firstRequest();
    EXPECT_TRUE(HomeModel::requestTexts(next).question);
    EXPECT_EQ(HomeModel::requestTexts(next).title, QStringLiteral("Codex уточняет задачу"));
    const JsonArray questions = HomeModel::questionsOf(next);
    ASSERT_EQ(questions.size(), 2u) << "a question without an id cannot be answered and is not shown";
    // The numeric id 7 is turned into the text "7", since ids become the keys of the answers
    // object.
    EXPECT_EQ(questions[0].at("id"), "7");
    EXPECT_FALSE(questions[0].contains("options")) << "a question without options shows its field only";
    EXPECT_EQ(questions[1].at("options").size(), 1u);

    // Answers are matched by position to questionsOf(), not to the raw list, which still has the
    // question without an id. So "" goes to "7" and "L" to "q2"; an answer left blank is sent as
    // an empty string.
    home->answerQuestions(next, {QString(), QStringLiteral("L")});
    EXPECT_EQ(home->firstRequest(), nullptr);
    ASSERT_EQ(agent.answers().size(), 2u);
    EXPECT_EQ(agent.answers()[0], Json({{"id", "r1"}, {"result", {{"decision", "accept"}}}}));
    EXPECT_EQ(agent.answers()[1],
              Json({{"id", "r2"},
                    {"result", {{"answers", {{"7", {{"answers", {""}}}}, {"q2", {{"answers", {"L"}}}}}}}}}));
}

TEST_F(HomeModelTest, TheFileViewerShowsSmallTextFilesOfTheProjectOnly)
{
    const fs::path folder = selectProject();
    QSignalSpy shown(home.get(), &HomeModel::detailsRequested);
    // The two files sit on either side of the limit: 150000 characters are still shown, 150001 are
    // not.
    test::writeText(folder / "fits.txt", std::string(150000, 'a'));
    test::writeText(folder / "large.txt", std::string(150001, 'a'));
    // The folder p1x shares its first characters with p1, so comparing the paths as plain text
    // prefixes would take near.txt for a file of the project.
    fs::create_directories(profile.path() / "projects" / "p1x");
    test::writeText(profile.path() / "projects" / "p1x" / "near.txt", "рядом");
    test::writeText(profile.path() / "outside.txt", "вне");
    // The link lies inside the project but its target does not, so the path must be resolved
    // before it is checked.
    fs::create_symlink(profile.path() / "outside.txt", folder / "link.txt");
    // In UTF-8 the byte E9 opens a three-byte sequence and "t" cannot continue one, so decoding
    // has to fail.
    test::writeText(folder / "latin1.txt", "\xe9t\xe9");

    struct Case
    {
        const char *path;
        QString failure;
    };
    // An empty failure marks the file that is expected to open.
    const Case cases[] = {
        {"fits.txt", QString()},
        {"large.txt", QStringLiteral("Файл слишком большой для просмотра здесь")},
        {"link.txt", QStringLiteral("Файл вне проекта")},
        {"../p1x/near.txt", QStringLiteral("Файл вне проекта")},
        {"latin1.txt", QStringLiteral("Файл не является текстом в UTF-8")},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.path);
        const QStringList failures = guarded([&] { return home->viewFile(QString::fromUtf8(entry.path)); });
        EXPECT_EQ(failures, entry.failure.isEmpty() ? QStringList() : QStringList{entry.failure});
    }
    // Five files were asked for and one signal came, so a refused file does not open the viewer
    // beside its failure text.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0][0].toString(), QStringLiteral("fits.txt"));
    EXPECT_EQ(shown[0][1].toString().size(), 150000);
}

TEST_F(HomeModelTest, TheResultPanelFollowsTheFilesTheLessonAndTheAgent)
{
    // The conditions are met one after another: a project, a connected agent, no running turn.
    // Each check differs from the one before by a single condition, so a wrong result points to
    // its cause.
    EXPECT_FALSE(home->readyEnabled()) << "no project";
    selectProject(learningExamples()[2].title);
    EXPECT_FALSE(home->readyEnabled()) << "agent not connected";
    connectAgent();
    EXPECT_TRUE(home->readyEnabled());
    controller.busy = true;
    EXPECT_FALSE(home->readyEnabled()) << "a turn runs";
    controller.busy = false;

    // Entries are paths relative to the project's folder, so matching by file name alone would
    // also accept src/index.html.
    controller.files = {QStringLiteral("src/index.html")};
    EXPECT_FALSE(home->hasWebApp()) << "only index.html of the folder itself counts";
    controller.files.append(QStringLiteral("index.html"));
    EXPECT_TRUE(home->hasWebApp());

    ASSERT_NE(home->lesson(), nullptr);
    EXPECT_EQ(home->lesson()->title, QStringLiteral("Таймер работы"));
    EXPECT_EQ(home->nextStepTitle(), QStringLiteral("Следующий шаг: попробуйте результат"));
    // With index.html present the next step is to try the result; marking it tried moves the
    // advice on to changing it.
    home->markTried();
    EXPECT_EQ(home->nextStepTitle(), QStringLiteral("Следующий шаг: измените под себя"));

    // Index 1 is the request to inspect the project without changing it. The sandbox policy has to
    // say so too, because the wording alone would not hold the agent back from writing.
    test::runTask(home->runReady(1));
    const Json start = agent.requests(QStringLiteral("turn/start")).back();
    EXPECT_NE(plainJson(start.at("input")).find("Проверь текущий проект, ничего не меняя."), std::string::npos);
    EXPECT_EQ(start.at("sandboxPolicy").at("type"), "readOnly") << "a review runs read-only";
}

// The send options are built at run time here: files, a phone's ids and a documents request.
TEST_F(HomeModelTest, AFileFromAPhoneAndADocumentsRequestReachTheAgentIntact)
{
    selectProject();
    connectAgent();
    const fs::path file = profile.path() / "notes.txt";
    test::writeText(file, "заметки");
    // No turn has run yet, so `turns` is 0 and this yields "phone-7"; the job id below becomes
    // "phone-7-job".
    const QString sender = QStringLiteral("phone-") + QString::number(turns + 7);
    home->setInput(QStringLiteral("Прочитай файл"));
    EXPECT_TRUE(test::runTask(home->submit(false, {ChatAttachment{QStringLiteral("notes.txt"), qpath(file), std::nullopt,
                                                                  sender, sender + QStringLiteral("-job")}})));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
    EXPECT_NE(lastTurnText().find("notes.txt"), std::string::npos);
    EXPECT_NE(lastTurnText().find("phone=phone-7, origin_job=phone-7-job"), std::string::npos);

    // One turn has run by now, so the first id is "doc-1".
    const QStringList documents{QStringLiteral("doc-") + QString::number(turns), QStringLiteral("doc-b")};
    test::runTask(home->askDocuments(QStringLiteral("Сравни"), documents));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }));
    EXPECT_NE(lastTurnText().find("Выбраны документы: doc-1, doc-b"), std::string::npos);
    // Read again after the request to show that the caller's own list was left as it was.
    EXPECT_EQ(documents.join(QLatin1Char(',')), QStringLiteral("doc-1,doc-b"));
}

TEST_F(HomeModelTest, ADocumentsRequestTheControllerWouldNotTakeFailsWithItsText)
{
    selectProject();
    // With a journal kept, an open record counts against starting a turn, which the second state
    // below relies on.
    controller.keepTurnJournal(turnJournal);
    connectAgent();
    // The starting point is a controller that would take a turn, so each refusal below is due to
    // the one state set.
    ASSERT_TRUE(controller.readyForTurn());
    // Each entry switches one state on and off again, so the next entry starts from a ready
    // controller.
    const struct
    {
        const char *state;
        std::function<void(bool)> set;
    } states[] = {
        {"an unsettled start", [this](bool on) { controller.uncertain = on; }},
        {"a journal record pending", [this](bool on) {
             if (on)
                 turnJournal.begin(QStringLiteral("th-1"));
             else
                 turnJournal.complete(QStringLiteral("th-1"), std::nullopt);
         }},
        {"a project switch", [this](bool on) { controller.switchingProject = on; }},
        {"a connection attempt", [this](bool on) { controller.connecting = on; }},
    };
    for (const auto &entry : states) {
        SCOPED_TRACE(entry.state);
        entry.set(true);
        // The home still offers the request in these states and the refusal comes from the
        // controller. askDocuments() has to turn that into a failure, or the request would vanish
        // without a word.
        ASSERT_TRUE(home->mayAskDocuments());
        EXPECT_EQ(test::failureMessage([&] { test::runTask(home->askDocuments(QStringLiteral("Сравни"), {QStringLiteral("doc-a")})); }),
                  QStringLiteral("Сначала подключите свободного помощника"));
        EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());
        entry.set(false);
    }
    ASSERT_TRUE(controller.readyForTurn());
    test::runTask(home->askDocuments(QStringLiteral("Сравни"), {QStringLiteral("doc-a")}));
    EXPECT_EQ(agent.requests(QStringLiteral("turn/start")).size(), 1u);
}

TEST_F(HomeModelTest, WorkItemsReadAsTheirKindAndOutcome)
{
    // A command's title shows the exit code if there is one, else the status, else that it is
    // running. Its details are the command, a blank line, then the output or the status: "echo hi"
    // gives "echo hi\n\nhi\n", and a command with no fields gives just "\n\n". A file change keeps
    // its status out of the title.
    const struct
    {
        Json item;
        const char *title;
        const char *details;
    } cases[] = {
        {{{"type", "commandExecution"}, {"command", "echo hi"}, {"exitCode", 0}, {"aggregatedOutput", "hi\n"}},
         "Команда · 0", "echo hi\n\nhi\n"},
        {{{"type", "commandExecution"}, {"command", "ls"}, {"status", "declined"}}, "Команда · declined", "ls\n\ndeclined"},
        {{{"type", "commandExecution"}}, "Команда · в работе", "\n\n"},
        {{{"type", "fileChange"}, {"changes", "index.html"}, {"status", "completed"}}, "Изменение файлов",
         "index.html\n\ncompleted"},
        {{{"type", "mcpToolCall"}, {"tool", "document_preview"}}, "Вызов инструмента", "document_preview\n\n"},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.title);
        EXPECT_EQ(HomeModel::workItemTitle(entry.item), QString::fromUtf8(entry.title));
        EXPECT_EQ(HomeModel::workItemDetails(entry.item), QString::fromUtf8(entry.details));
    }
}

TEST_F(HomeModelTest, WidthRulesChangeAtTheirEdges)
{
    // Wide layout and the full card begin at their round number, 900 and 700, while labels need
    // more than 650. Swapping ">" and ">=" in any of them fails here.
    EXPECT_FALSE(HomeModel::wideLayout(899));
    EXPECT_TRUE(HomeModel::wideLayout(900));
    EXPECT_FALSE(HomeModel::showsLabels(650));
    EXPECT_TRUE(HomeModel::showsLabels(651));
    EXPECT_FALSE(HomeModel::fullConnectionCard(699));
    EXPECT_TRUE(HomeModel::fullConnectionCard(700));
}

TEST_F(HomeModelTest, OnlyHttpsAndTheLoopbackPreviewAreOpened)
{
    // Over plain http the host must be exactly 127.0.0.1. The name localhost is refused, and so is
    // 127.0.0.1.example.com, which merely begins with the same characters; the ftp case shows that
    // the loopback host does not make up for another scheme.
    const struct
    {
        const char *address;
        bool opens;
    } cases[] = {
        {"https://example.com/login?x=1", true},
        {"http://127.0.0.1:8123/", true},
        {"http://localhost:8123/", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://example.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://127.0.0.1/", false},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.address);
        const QStringList failures = guarded([&] { return home->openUrl(QString::fromUtf8(entry.address)); });
        EXPECT_EQ(failures, entry.opens ? QStringList() : QStringList{HomeModel::unsupportedAddress});
        // `opened` keeps growing over the loop, which works because each address appears once in
        // the table.
        EXPECT_EQ(opened.contains(QString::fromUtf8(entry.address)), entry.opens);
    }
}

TEST_F(HomeModelTest, TheConnectButtonConfirmsAChosenAccountByItsAddress)
{
    EXPECT_EQ(home->connectLabel(), QStringLiteral("Подключить Codex"));
    EXPECT_EQ(home->connectionTitle(), QStringLiteral("Сначала познакомимся с вашим помощником"));
    // Has to be written before connecting: with it in the profile, the account the agent reports
    // is held back until the user confirms it.
    test::writeText(profile.path() / "account-switch.json", R"({"confirmation_required":true})");
    connectAgent();
    ASSERT_TRUE(controller.canConfirmAccount());
    EXPECT_TRUE(home->showsConnection());
    EXPECT_EQ(home->connectionTitle(), QStringLiteral("Остался вход в аккаунт"));
    EXPECT_EQ(home->connectLabel(), QStringLiteral("Использовать ana@example.com"));

    // The account is already signed in at the agent, so confirming it is enough and no browser
    // address is asked for.
    EXPECT_TRUE(guarded([&] { return home->connect(); }).isEmpty());
    EXPECT_TRUE(controller.authenticated) << "confirmed, no new sign-in";
    EXPECT_TRUE(agent.requests(QStringLiteral("account/login/start")).empty());
    EXPECT_FALSE(home->showsConnection());

    // An attempt in progress takes over the label even with an account in use, and disables the
    // button against a second press.
    controller.connecting = true;
    EXPECT_EQ(home->connectLabel(), QStringLiteral("Подключаем…"));
    EXPECT_FALSE(home->connectEnabled());
}

// Connected but signed out, the main button signs in through the browser: the agent's sign-in
// starts, then the address it gave is opened.
TEST_F(HomeModelTest, TheConnectButtonOfAConnectedAgentOpensTheBrowsersSignIn)
{
    const std::string signInPage = "https://auth.openai.com/oauth/authorize?response_type=code&redirect_uri="
                                   "http%3A%2F%2F127.0.0.1%3A1455%2Fauth%2Fcallback&state=abc";
    // Replaces the fixture's signed-in reply, and so must come before connectAgent(). With no
    // account there is nothing to confirm, which leaves the browser as the way in.
    agent.reply(QStringLiteral("account/read"), Json{{"account", nullptr}, {"requiresOpenaiAuth", true}});
    agent.reply(QStringLiteral("account/login/start"), Json{{"type", "chatgpt"}, {"loginId", "login-1"}, {"authUrl", signInPage}});
    connectAgent();
    ASSERT_TRUE(controller.connected);
    ASSERT_FALSE(controller.authenticated);
    ASSERT_FALSE(controller.canConfirmAccount());
    EXPECT_EQ(home->connectLabel(), QStringLiteral("Войти через браузер"));

    EXPECT_TRUE(guarded([&] { return home->connect(); }).isEmpty());
    ASSERT_EQ(agent.requests(QStringLiteral("account/login/start")).size(), 1u);
    EXPECT_EQ(agent.requests(QStringLiteral("account/login/start")).back(), Json({{"type", "chatgpt"}}));
    ASSERT_TRUE(controller.browserLoginUrl);
    // Compared with the address the controller keeps from the reply, so both sides stay in step.
    EXPECT_EQ(opened, QStringList{*controller.browserLoginUrl});
}

// The home deleted while its documents request starts the turn: the request ends there quietly,
// whatever the start came to.
TEST_F(HomeModelTest, ADocumentsRequestWhoseHomeWentMeanwhileEndsQuietly)
{
    connectAgent();
    selectProject();
    // The reply is held back, which keeps the documents request suspended while the home is
    // deleted.
    agent.hold(QStringLiteral("turn/start"));
    // A QCoro task begins running when it is called, so the request is on its way before anything
    // awaits it. The task is kept to be awaited once the home is gone.
    QCoro::Task<> asking = home->askDocuments(QStringLiteral("Сравни"), {QStringLiteral("doc-a")});
    ASSERT_TRUE(test::waitUntil([&] { return !agent.requests(QStringLiteral("turn/start")).empty(); }));
    // From here the suspended coroutine must not touch the home's members when it resumes.
    home.reset();
    agent.expire();
    // An empty text means that nothing was thrown. The check of the controller's detail after it
    // shows that the start did fail, so the silence is not that of a success.
    EXPECT_EQ(test::failureMessage([&] { test::runTask(std::move(asking)); }), QString());
    EXPECT_TRUE(controller.detail.has_value()) << "a start that timed out, which a home still there would report";
}

TEST_F(HomeModelTest, TheNoticeIsDismissedAndAFailureAfterTheHomeClosedShowsNothing)
{
    controller.detail = QStringLiteral("Сбой");
    EXPECT_EQ(home->notice(), QStringLiteral("Сбой"));
    int changes = 0;
    QObject::connect(home.get(), &HomeModel::changed, [&] { ++changes; });
    home->dismissNotice();
    EXPECT_EQ(controller.state().detail, std::nullopt) << "cleared in the controller, for every screen";
    EXPECT_EQ(home->notice(), std::nullopt);
    EXPECT_EQ(changes, 1);
    home->dismissNotice();
    EXPECT_EQ(changes, 1) << "nothing left to clear";

    // The text equals the dismissed one, so a home that remembered dismissed texts and filtered
    // them out would fail here. The field is set by hand, hence the explicit notification.
    controller.detail = QStringLiteral("Сбой");
    controller.notifyListeners();
    EXPECT_EQ(home->notice(), QStringLiteral("Сбой")) << "the same failure again shows again";

    EXPECT_EQ(guarded([]() -> QCoro::Task<> {
                  throw Failure(QStringLiteral("Не вышло"));
                  // Not reached, but the keyword makes the lambda a coroutine. Without it the
                  // failure would be thrown by the call itself and not through the task that
                  // guard() awaits.
                  co_return;
              }),
              QStringList{QStringLiteral("Не вышло")});
    // After close() the guard still catches the failure but no longer signals it, so nothing
    // escapes to the caller either.
    home->close();
    EXPECT_TRUE(guarded([]() -> QCoro::Task<> {
                    throw Failure(QStringLiteral("Поздно"));
                    co_return;
                }).isEmpty());
}

TEST(LearningExamples, TheTableHoldsFourIdeasFoundByTheirTitle)
{
    // Other tests pick entries by index, 0 for the calculator and 2 for the timer, so reordering
    // the table affects them.
    ASSERT_EQ(learningExamples().size(), 4u);
    for (const LearningExample &example : learningExamples()) {
        EXPECT_EQ(example.checks.size(), 3);
        EXPECT_TRUE(example.prompt.contains(QStringLiteral("index.html")));
        // Compares addresses, not contents: the lookup returns a pointer into the table, which
        // must therefore be the same object on each call.
        EXPECT_EQ(learningExampleNamed(example.title), &example);
    }
    // An unknown title and a project without an example both give null, so callers have to check
    // before they use the result.
    EXPECT_EQ(learningExampleNamed(QStringLiteral("Мой проект")), nullptr);
    EXPECT_EQ(learningExampleNamed(std::nullopt), nullptr);
}

} // namespace
} // namespace brevanta
