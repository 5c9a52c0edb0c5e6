#include "app/host/kelvaro_controller.h"

#include "local_relay/fake_model_server.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::qpath;

// The VS Code chats of the pinned agent CLI, whose model is a fake on loopback: a chat the
// controller held is listed, read by a private agent, and taken over.
class VscodeChatsAgent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(test::codexExecutable()).isExecutable())
            << "The pinned agent CLI is not installed: run `npm ci` in tools/agent (tools/dev does it).";
        fs::create_directories(dir.path() / "studio" / "projects" / "p1");
        controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Проект")});
        controller.selectedId = QStringLiteral("p1");
        home.emplace(model.port());
        connect();
        model.answerText(QStringLiteral("msg_1"), {QStringLiteral("Привет")});
        test::runTask(controller.send(QStringLiteral("Скажи привет")), 30s);
        ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }, 30s));
        threadId = controller.loadedThreadId.value_or(QString());
        ASSERT_FALSE(threadId.isEmpty());
    }

    void TearDown() override
    {
        controller.dispose();
        test::waitForChildProcessesToEnd();
    }

    void connect()
    {
        test::runTask(controller.connect(test::codexExecutable()), 30s);
        ASSERT_TRUE(controller.connected) << controller.detail.value_or(QString()).toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return !controller.vscodeRefreshing; }, 30s));
    }

    const Json *chat() const
    {
        for (const Json &entry : controller.vscodeChats) {
            if (entry.value("id", "") == threadId.toStdString())
                return &entry;
        }
        return nullptr;
    }

    QString folder() const { return QFileInfo(qpath(dir.path() / "studio" / "projects" / "p1")).canonicalFilePath(); }

    test::TempDir dir;
    test::FakeModelServer model;
    std::optional<test::CodexAgentHome> home;
    test::ManualClock clock;
    test::ControllerHarness controller{qpath(dir.path() / "studio"), clock};
    QString threadId;
};

TEST_F(VscodeChatsAgent, TheChatIsListedOnlineAndOfflineAndReadByAPrivateAgent)
{
    test::runTask(controller.refreshVscodeChats(), 30s);
    ASSERT_TRUE(chat()) << Json(controller.vscodeChats).dump() << controller.vscodeError.value_or(QString()).toStdString();
    EXPECT_EQ(chat()->at("directory"), folder().toStdString());
    EXPECT_EQ(chat()->at("name"), "Скажи привет") << "the preview names a chat without a name";
    EXPECT_EQ(chat()->at("archived"), false);

    const Json thread = test::runTask(controller.readVscodeThread(threadId), 30s);
    ASSERT_EQ(thread.at("turns").size(), 1u);
    const Json &turn = thread.at("turns").at(0);
    EXPECT_EQ(turn.at("status"), "completed");
    ASSERT_EQ(turn.at("items").size(), 2u);
    EXPECT_EQ(turn.at("items").at(0).at("content"), (Json{{{"type", "text"}, {"text", "Скажи привет"}}}));
    EXPECT_EQ(turn.at("items").at(1).at("text"), "Привет");

    controller.disconnect();
    controller.vscodeChats.clear();
    test::runTask(controller.refreshVscodeChats(), 30s);
    EXPECT_FALSE(controller.connected);
    ASSERT_TRUE(chat()) << controller.vscodeError.value_or(QString()).toStdString();
    EXPECT_EQ(chat()->at("name"), "Скажи привет");
}

TEST_F(VscodeChatsAgent, ATakenOverChatContinuesTheSameThread)
{
    test::runTask(controller.refreshVscodeChats(), 30s);
    ASSERT_TRUE(chat());
    test::runTask(controller.continueVscodeChat(threadId, true), 30s);
    EXPECT_EQ(controller.selectedId, KelvaroController::vscodeProjectId(threadId));
    EXPECT_EQ(controller.loadedThreadId, threadId);
    EXPECT_EQ(controller.projectRoots, QStringList{folder()});

    model.answerText(QStringLiteral("msg_2"), {QStringLiteral("Снова")});
    test::runTask(controller.send(QStringLiteral("Ещё раз")), 30s);
    ASSERT_TRUE(controller.busy) << controller.detail.value_or(QString()).toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy; }, 30s));
    EXPECT_EQ(controller.loadedThreadId, threadId);
    EXPECT_EQ(controller.project()->messages.back().at("text"), "Снова");
}

} // namespace
} // namespace brevanta
