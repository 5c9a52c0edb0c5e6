/*
 * Checks how prepareInitialConversation() takes a controller from a connected agent to a loaded
 * thread, and when it refuses. The fixture scripts the agent's replies, the tests set controller
 * fields directly, and failure() runs the coroutine to its end and returns the exception's text,
 * or an empty string on success. Preparation passes the state gates, the account, the model list
 * and then the thread. The busy and switchingProject flags are claims shared between operations,
 * so an operation may release just its own.
 */
#include "app/host/kelvaro_controller.h"

#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent_controller.h"
#include "tests/support/app/wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

namespace brevanta {
namespace {

const QString notReady = QStringLiteral("Помощник ещё не готов к новому разговору");
const QString noModels = QStringLiteral("Для аккаунта пока нет доступных моделей");

// The first conversation after the first start, over a signed-in agent that offers two models
// besides a hidden default.
class InitialConversationTest : public test::ScriptedAgentControllerTest
{
protected:
    InitialConversationTest()
    {
        // Scripted before connectAgent() because connecting already reads the account and the
        // model list. offered is declared further down but is initialised before this body runs.
        agent.reply(QStringLiteral("account/read"), test::signedInAccount("ana@example.com"));
        agent.reply(QStringLiteral("model/list"), offered);
        agent.reply(QStringLiteral("thread/start"), Json{{"thread", {{"id", "th-1"}, {"turns", Json::array()}}}});
    }

    QString failure()
    {
        return test::failureMessage([&] { test::runTask(controller.prepareInitialConversation()); });
    }

    // The order gives each wrong choice its own result: the first default flag would give hidden,
    // the first visible entry would give gpt-a, and gpt-b needs both conditions.
    const Json offered{{"data",
                        {{{"model", "hidden"}, {"hidden", true}, {"isDefault", true}},
                         {{"model", "gpt-a"}},
                         {{"model", "gpt-b"}, {"isDefault", true}}}}};
};

TEST_F(InitialConversationTest, RefusesUntilTheAgentIsFreeSignedInAndOffersAModel)
{
    EXPECT_EQ(failure(), notReady) << "not connected";
    connectAgent();
    ASSERT_TRUE(controller.connected && controller.authenticated);
    // Each gate is closed alone and reopened before the next. One left closed would make the later
    // refusals pass for the wrong reason.
    const std::pair<const char *, std::function<void(bool)>> gates[] = {
        {"busy", [this](bool closed) { controller.busy = closed; }},
        {"uncertain", [this](bool closed) { controller.uncertain = closed; }},
        {"power transition",
         [this](bool closed) { controller.powerTestId = closed ? std::optional(QStringLiteral("sleep-1")) : std::nullopt; }},
    };
    for (const auto &[name, close] : gates) {
        SCOPED_TRACE(name);
        close(true);
        EXPECT_EQ(failure(), notReady);
        close(false);
    }
    EXPECT_EQ(agent.requests(QStringLiteral("model/list")).size(), 1u) << "only the connection's own list";

    // The account, read afresh, is signed out.
    agent.reply(QStringLiteral("account/read"), Json{{"account", nullptr}, {"requiresOpenaiAuth", true}});
    // The controller counted as signed in after connecting, so this message has to come from the
    // fresh read. Restoring the reply lets the next call reach the model list.
    EXPECT_EQ(failure(), QStringLiteral("Сначала войдите в аккаунт AI"));
    agent.reply(QStringLiteral("account/read"), test::signedInAccount("ana@example.com"));

    agent.reply(QStringLiteral("model/list"), Json{{"data", {{{"model", "hidden"}, {"hidden", true}}}}});
    EXPECT_EQ(failure(), noModels);
    agent.reply(QStringLiteral("model/list"), Json::object());
    EXPECT_EQ(failure(), noModels) << "an absent list is empty";
    EXPECT_TRUE(controller.projects.empty());
    EXPECT_TRUE(agent.requests(QStringLiteral("thread/start")).empty());
}

TEST_F(InitialConversationTest, MakesTheFirstProjectWithAVisibleModelOrReadiesTheSelectedOne)
{
    connectAgent();
    controller.model = QStringLiteral("hidden");
    EXPECT_EQ(failure(), QString());
    EXPECT_EQ(controller.model, QStringLiteral("gpt-b")) << "the first visible default";
    ASSERT_EQ(controller.projects.size(), 1u);
    EXPECT_EQ(controller.projects[0].name, QStringLiteral("Моя Kelvaro"));
    EXPECT_EQ(controller.selectedId, controller.projects[0].id);
    EXPECT_EQ(controller.loadedThreadId, QStringLiteral("th-1"));
    EXPECT_EQ(controller.phase, QStringLiteral("Codex подключён. Можно разговаривать"));

    // A visible model stays; a selected project gets its thread, not a second project.
    controller.model = QStringLiteral("gpt-a");
    controller.loadedThreadId.reset();
    agent.reply(QStringLiteral("thread/resume"), Json{{"thread", {{"id", "th-1"}, {"turns", Json::array()}}}});
    EXPECT_EQ(failure(), QString());
    EXPECT_EQ(controller.model, QStringLiteral("gpt-a"));
    EXPECT_EQ(controller.projects.size(), 1u);
    EXPECT_EQ(agent.requests(QStringLiteral("thread/resume")).size(), 1u);
    EXPECT_EQ(controller.loadedThreadId, QStringLiteral("th-1"));

    // A turn taken while the models were read keeps its claim and its thread.
    agent.answer(QStringLiteral("model/list"), [this](const Json &) {
        controller.busy = true;
        return offered.get_ref<const JsonObject &>();
    });
    controller.loadedThreadId.reset();
    EXPECT_EQ(failure(), notReady);
    EXPECT_TRUE(controller.busy);
    EXPECT_EQ(agent.requests(QStringLiteral("thread/resume")).size(), 1u);
}

TEST_F(InitialConversationTest, NoTurnStartsWhileTheSelectedProjectsThreadLoads)
{
    connectAgent();
    controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Проект")});
    controller.selectedId = QStringLiteral("p1");
    controller.projects.front().threadId = QStringLiteral("th-1");
    std::filesystem::create_directories(profile.path() / "projects" / "p1");
    agent.hold(QStringLiteral("thread/resume"));
    // A QCoro task starts running when it is called, so preparation reaches the held request while
    // the test goes on. The task is kept so it can be run to its end below.
    QCoro::Task<> preparing = controller.prepareInitialConversation();
    ASSERT_TRUE(test::waitUntil([&] { return !agent.requests(QStringLiteral("thread/resume")).empty(); }));

    // A phone's task meanwhile is not taken: the load would drop its message and free its claim.
    ASSERT_FALSE(controller.readyForTurn());
    EXPECT_FALSE(test::runTask(controller.send(QStringLiteral("Сделай сайт"))));
    EXPECT_TRUE(agent.requests(QStringLiteral("turn/start")).empty());

    agent.answerHeld(Json{{"thread", {{"id", "th-1"}, {"turns", Json::array()}}}});
    test::runTask(std::move(preparing));
    EXPECT_EQ(controller.loadedThreadId, QStringLiteral("th-1"));
    EXPECT_TRUE(controller.readyForTurn());
    // The flag must be down again, because a load is refused while it is up.
    EXPECT_FALSE(controller.switchingProject);
}

TEST_F(InitialConversationTest, AFailedThreadLoadFreesTurnsAndARunningSwitchRefusesTheLoad)
{
    connectAgent();
    controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Проект")});
    controller.selectedId = QStringLiteral("p1");
    controller.projects.front().threadId = QStringLiteral("th-1");
    std::filesystem::create_directories(profile.path() / "projects" / "p1");

    // Set as if a project switch were under way. The load must refuse before sending thread/resume
    // and must not lower a flag it did not raise, so the test lowers it itself.
    controller.switchingProject = true;
    EXPECT_EQ(failure(), notReady);
    EXPECT_TRUE(controller.switchingProject) << "the switch keeps its own claim";
    EXPECT_TRUE(agent.requests(QStringLiteral("thread/resume")).empty());
    controller.switchingProject = false;

    // The agent's own text reaches the caller unchanged. The flag has to come down on this path
    // too, or one failed load would block the later ones.
    agent.refuse(QStringLiteral("thread/resume"), QStringLiteral("Разговор недоступен"));
    EXPECT_EQ(failure(), QStringLiteral("Разговор недоступен"));
    EXPECT_FALSE(controller.switchingProject);
    EXPECT_TRUE(controller.readyForTurn());
}

} // namespace
} // namespace brevanta
