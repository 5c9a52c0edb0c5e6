// The main road on the remote side: the paired control's screen runs in a window of this
// process over the stateful relay, and a person's presses on it drive the real computer.
#include "app/common/json_members.h"
#include "app/studio/remote_control/phone_controls_model.h"
#include "tests/support/app/control_screen.h"
#include "tests/support/app/road_rig.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/snapshot_keys.h"
#include "tests/support/app/unavailable_phone_wake.h"
#include "tests/support/app/wait_until.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// The envelope of the control's broker that the link put under "security", as JSON text.
bool signedEnvelope(const Json &body)
{
    const Json *security = jsonMember(body, "security");
    return security && security->is_string() && Json::parse(security->get<std::string>(), nullptr, false).is_object();
}

class RemoteRoad : public ::testing::Test, public RoadRig
{
protected:
    void TearDown() override
    {
        remote.reset();
        EXPECT_TRUE(stop()) << node.standardError().toStdString();
    }

    // The computer is up and the paired control shows its screen, ready to send.
    void openScreen()
    {
        startComputer();
        pair();
        runTask(control.refresh());
        ASSERT_TRUE(control.trusted());
        remote.emplace(control, wake);
        watch.watchControl(&remote->screen());
        ASSERT_TRUE(waitUntil([this] { return remote->readyToSend(); }, 60s)) << remote->statusText().toStdString();
        EXPECT_EQ(remote->sendButton()->text(), QStringLiteral("Отправить"));
        say(QStringLiteral("Пульт показывает компьютер dev1: Codex готов"));
    }

    // Types `text` and presses "Отправить"; the job the relay made of it.
    QString typeAndSend(const QString &text)
    {
        const QString before = latestJob();
        remote->typeAndSend(text);
        say(QStringLiteral("Пульт: поручение «%1» отправлено").arg(text));
        EXPECT_TRUE(waitUntil([&] { return latestJob() != before; }, 30s)) << remote->statusText().toStdString();
        return latestJob();
    }

    // The last task the relay received on the route that ends with `routeEnd`.
    Json lastTaskBody(const QString &routeEnd) const
    {
        Json body;
        for (const RelayRequest &request : relay.requests()) {
            if (request.method == u"POST" && request.path.endsWith(routeEnd))
                body = request.json();
        }
        return body;
    }

    bool cardShows(const QString &text) const { return remote->showsCard(text); }

    UnavailablePhoneWake wake;
    std::optional<ControlScreen> remote;
};

TEST_F(RemoteRoad, ATaskTypedOnTheControlRunsOnTheComputerAndItsReplyShowsAsACard)
{
    ASSERT_NO_FATAL_FAILURE(openScreen());
    // The computer's folder runs in an agent thread, which the relay offers as a conversation:
    // the screen sends on that conversation's route, and the computer checks the thread.
    ASSERT_TRUE(remote->model().conversation().has_value());
    const QString route = QStringLiteral("/api/conversations/%1/commands").arg(*remote->model().conversation());

    model.answerText(QStringLiteral("msg-1"), {QStringLiteral("Сборка "), QStringLiteral("прошла")});
    const QString job = typeAndSend(QStringLiteral("Проверь сборку"));
    const Json task = lastTaskBody(route);
    EXPECT_EQ(keysOf(task), (std::vector<std::string>{"command_id", "text", "full_access", "security"})) << task.dump();
    EXPECT_EQ(task.value("text", Json()), "Проверь сборку");
    EXPECT_EQ(task.value("full_access", Json()), false);
    EXPECT_TRUE(signedEnvelope(task)) << task.dump();
    EXPECT_EQ(world.job(job).value("project_id", Json()), "p1");

    // The computer's broker admitted the signed task: it ran, and the agent got its turn.
    ASSERT_TRUE(waitForJobEnd(job)) << node.standardError().toStdString();
    EXPECT_EQ(world.job(job).at("state"), "completed") << world.job(job).dump();
    EXPECT_EQ(model.requests().size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return cardShows(QStringLiteral("Сборка прошла")); }, 30s));
    EXPECT_TRUE(cardShows(QStringLiteral("Проверь сборку")));
    EXPECT_TRUE(remote->keyed<QPlainTextEdit>(QStringLiteral("phone-composer"))->toPlainText().isEmpty());
    say(QStringLiteral("Ответ агента на пульте: «Сборка прошла»"));
}

TEST_F(RemoteRoad, AnApprovalIsAnsweredFromTheApprovalsSheet)
{
    ASSERT_NO_FATAL_FAILURE(openScreen());
    model.answerToolCall(QStringLiteral("call_touch"), Json{{"cmd", "touch approved.txt"},
                                                             {"sandbox_permissions", "require_escalated"},
                                                             {"justification", "Нужна запись"}});
    model.answerText(QStringLiteral("msg-2"), {QStringLiteral("Файл создан")});
    const QString job = typeAndSend(QStringLiteral("Создай файл"));

    ASSERT_TRUE(waitUntil([this] { return remote->keyed<QPushButton>(QStringLiteral("phone-approvals")) != nullptr; }, 60s))
        << world.snapshot(computerId).value("requests", Json()).dump();
    say(QStringLiteral("Codex ждёт разрешения; пульт открывает лист разрешений"));
    remote->keyed<QPushButton>(QStringLiteral("phone-approvals"))->click();
    QPushButton *accept = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        accept = remote->screen().findChild<QPushButton *>(QStringLiteral("phone-accept"));
        return accept && accept->isVisible();
    }));
    say(QStringLiteral("Пульт: «Разрешить»"));
    accept->click();

    ASSERT_TRUE(waitForJobEnd(job)) << node.standardError().toStdString();
    EXPECT_EQ(world.job(job).at("state"), "completed") << world.job(job).dump();
    ASSERT_EQ(world.forwarded().size(), 1u);
    const Json &answer = world.forwarded().front();
    EXPECT_EQ(answer.at("type"), "approval");
    EXPECT_EQ(answer.at("job_id"), job.toStdString());
    EXPECT_EQ(answer.at("decision"), "accept");
    EXPECT_TRUE(signedEnvelope(answer));
    EXPECT_TRUE(std::filesystem::exists(computerBroker.data() / "studio" / "projects" / "p1" / "approved.txt"));
    ASSERT_TRUE(waitUntil([&] { return cardShows(QStringLiteral("Файл создан")); }, 30s));
    say(QStringLiteral("Команда выполнена с разрешения пульта"));
}

TEST_F(RemoteRoad, AStalledTaskIsStoppedFromTheControl)
{
    ASSERT_NO_FATAL_FAILURE(openScreen());
    model.answerStalled(QStringLiteral("msg-long"), QStringLiteral("Работаю"));
    const QString job = typeAndSend(QStringLiteral("Долгая задача"));

    // The agent's answer stalls after its first delta, while the job runs.
    ASSERT_TRUE(waitUntil([&] { return !model.requests().empty() && world.job(job).at("state") == "running"; }, 60s))
        << world.job(job).dump();
    ASSERT_TRUE(waitUntil([this] { return remote->stopButton() && remote->stopButton()->isEnabled(); }, 30s));
    EXPECT_EQ(remote->stopButton()->text(), QStringLiteral("Стоп"));
    ASSERT_TRUE(waitUntil([&] { return cardShows(QStringLiteral("Долгая задача")); }, 30s));
    say(QStringLiteral("Задача идёт; пульт нажимает «Стоп»"));
    remote->stopButton()->click();
    EXPECT_EQ(remote->stopButton()->text(), QStringLiteral("Стоп…"));
    EXPECT_FALSE(remote->stopButton()->isEnabled());

    ASSERT_TRUE(waitForJobEnd(job)) << node.standardError().toStdString();
    EXPECT_EQ(world.job(job).at("state"), "interrupted") << world.job(job).dump();
    ASSERT_EQ(world.forwarded().size(), 1u);
    EXPECT_EQ(world.forwarded().front().at("type"), "stop");
    EXPECT_TRUE(signedEnvelope(world.forwarded().front()));
    // The ended job is no longer stoppable: the control offers a new task again.
    ASSERT_TRUE(waitUntil([this] { return remote->readyToSend(); }, 30s));
    EXPECT_EQ(remote->stopButton(), nullptr);
    say(QStringLiteral("Задача остановлена; пульт снова готов"));
}

} // namespace
} // namespace brevanta::test
