#include "app/common/crypto.h"
#include "app/common/json.h"
#include "app/common/json_members.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/network/relayed_commands.h"
#include "app/trust/device_vault.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/peer_signer.h"
#include "app/trust/security_intent.h"
#include "local_relay/fake_model_server.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/trusted_computer_relay.h"
#include "tests/support/app/wait_until.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace brevanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QString network = QStringLiteral("net1");
const QString computerId = QStringLiteral("dev1");
const QString controlId = QStringLiteral("ctl1");
const QString transferId = QString(40, QLatin1Char('c'));
const QByteArray attachmentBytes = QByteArrayLiteral("строка 1\nстрока 2\n");
// The quiet period after which the link's change pass reports a job's end.
constexpr auto changeQuiet = 250ms;

// The computer dev1 (its real broker, its controller on the real agent CLI with a fake model, its
// link on the relay double's bridge) and the remote control ctl1, whose key that broker enrolled
// through a pairing. Every frame the relay pushes is signed by the control.
class RelayedRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(codexExecutable()).isExecutable())
            << "The pinned agent CLI is not installed: run `npm ci` in tools/agent (tools/dev does it).";
        relay.authority().trustInThisProcess();
        computer.serve();
        controlSide.serve();
        enrollControl();
        for (const char *id : {"p1", "p2"}) {
            controller.projects.push_back(KelvaroProject{QString::fromLatin1(id), QStringLiteral("Проект ") + id});
            fs::create_directories(fs::path(controller.directory.toStdString()) / "projects" / id);
        }
        controller.selectedId = QStringLiteral("p1");
        agentHome.emplace(model.port());
        runTask(controller.connect(codexExecutable()), 30s);
        ASSERT_TRUE(controller.connected && controller.authenticated) << controller.detail.value_or("").toStdString();
        serveRelay();
        link.setStateForTest({
            .token = QStringLiteral("token-0123456789abcdef"),
            .deviceId = computerId,
            .networkId = network,
            .signedIn = true,
            .trusted = true
        });
        runTask(link.enable());
        ASSERT_TRUE(link.connected()) << link.connectionStatus().toStdString();
        bridge = relay.bridges().last();
    }

    void TearDown() override
    {
        link.dispose();
        controller.dispose();
        computer.stop();
        controlSide.stop();
        waitForChildProcessesToEnd();
    }

    // The pairing as the two brokers make it: the computer's invitation, the control's request,
    // the computer's enrollment of the control's key and the control's adoption of the grant.
    void enrollControl()
    {
        const LinuxSecurityIngress computerBroker{qpath(computer.security())};
        const Json invitation = runTask(computerBroker.sessionCall(Json{{"op", "peer.invite"}, {"network", network}}));
        ASSERT_TRUE(LinuxSecurityIngress::allowed(invitation)) << invitation.dump();
        runTask(control.acceptLink(invitation.at("link").get<QString>()));
        const Json request = runTask(control.request(controlId, network));
        const Json enrolled = runTask(computerBroker.sessionCall(Json{{"op", "peer.enroll"}, {"pair", request}}));
        ASSERT_TRUE(LinuxSecurityIngress::allowed(enrolled)) << enrolled.dump();
        runTask(control.adopt(enrolled.at("pair")));
        runTask(control.finishPending(runTask(control.pending()).at("id").get<QString>()));
    }

    // The relay of a trusted dev1 that lists the control's one file for it once `offering`, and
    // marks the file delivered once the computer confirms its receipt, as the relay does.
    void serveRelay()
    {
        serveTrustedComputer(relay);
        relay.route("GET", "/api/dictations", [](const RelayRequest &) { return RelayReply::json({{"items", Json::array()}}); });
        attachment = {{"id", transferId},          {"host_id", "dev1"},        {"sender", "ctl1"},
                      {"direction", "to_host"},    {"state", "ready"},         {"kind", "file"},
                      {"name", "заметки \"к задаче\".txt"}, {"size", attachmentBytes.size()},
                      {"sha256", sha256Hex(attachmentBytes).toStdString()}};
        relay.route("GET", "/api/transfers", [this](const RelayRequest &) {
            return RelayReply::json({{"items", offering ? Json::array({attachment}) : Json::array()}});
        });
        relay.route("GET", "/api/transfers/*/content", [](const RelayRequest &request) {
            return request.captures.value(0) == transferId ? RelayReply::raw(200, attachmentBytes, "application/octet-stream")
                                                           : RelayReply::notFound();
        });
        relay.route("POST", "/api/transfers/*/receipt", [this](const RelayRequest &request) {
            if (request.captures.value(0) == transferId && request.json().value("sha256", Json()) == attachment.at("sha256"))
                attachment["state"] = "delivered";
            return RelayReply::json(Json::object());
        });
    }

    // A frame of `type` for `job` as the relay forwards it from the control, with the envelope the
    // control signed; the control names a job by the text of its relay path.
    Json frame(const char *type, Json job, Json extra = Json::object())
    {
        Json made{{"type", type}, {"sender_id", controlId},
                  {"command_id", "cmd-" + std::to_string(100000000000 + ++m_commands)}, {"project_id", "p2"}};
        made.update(extra);
        Json signedBody = made;
        signedBody["job_id"] = job.is_number() ? Json(std::to_string(job.get<int>())) : job;
        const Json intent = securityIntent(signedBody, network, controlId, computerId);
        made["security"] = plainJson(runTask(control.prepare(intent)));
        made["job_id"] = std::move(job);
        return made;
    }

    // The `job_state` frames the computer sent on the bridge, as [job, state, detail or null].
    std::vector<Json> jobStates() const
    {
        std::vector<Json> found;
        for (qsizetype index = 0; index < bridge->received().size(); ++index) {
            const Json sent = bridge->receivedJson(index);
            if (sent.value("type", "") == "job_state")
                found.push_back(Json::array({sent.at("job_id"), sent.at("state"), sent.value("detail", Json())}));
        }
        return found;
    }

    [[nodiscard]] bool waitForStates(std::size_t count)
    {
        return waitUntil([&] { return jobStates().size() >= count; }, 30s);
    }

    // Waits for the agent's turn to end, then lets the link's quiet period pass so that its change
    // pass reports the job's end; a late change restarts that period, so it passes until the report.
    [[nodiscard]] bool waitForJobEnd(std::size_t statesThen)
    {
        if (!waitUntil([&] { return !controller.busy; }, 30s))
            return false;
        return waitUntil(
            [&] {
                clock.advance(changeQuiet);
                return jobStates().size() >= statesThen;
            },
            30s);
    }

    // The text of the user input in a model request that holds `marker`.
    static QString userText(const Json &modelRequest, const QString &marker)
    {
        for (const Json &item : modelRequest.at("input")) {
            if (item.value("role", "") != "user")
                continue;
            for (const Json &part : item.value("content", Json::array())) {
                const QString text = QString::fromStdString(part.value("text", ""));
                if (text.contains(marker))
                    return text;
            }
        }
        return {};
    }

    Json journal() const
    {
        QFile file(controller.directory + "/remote-accepted.json");
        return file.open(QIODevice::ReadOnly) ? Json::parse(file.readAll().toStdString()) : Json();
    }

    fs::path projectFolder(const char *id) const { return fs::path(controller.directory.toStdString()) / "projects" / id; }

    ProvisionedBroker computer;
    ProvisionedBroker controlSide{"ctl1"};
    PeerSigner control{DeviceVault(controlSide.profile("control"), QStringLiteral("https://relay.example/kelvaro/"), false)};
    FakeModelServer model;
    std::optional<CodexAgentHome> agentHome;
    ManualClock clock;
    RelayDouble relay{clock};
    test::ControllerHarness controller{computer.profile("studio"), clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
    RelayBridge *bridge = nullptr;
    Json attachment;
    bool offering = false;

private:
    int m_commands = 0;
};

TEST_F(RelayedRoadTest, AControlsTaskWithAFileRunsOnTheAgentOnceAndARedeliveryIsRefused)
{
    model.answerText(QStringLiteral("msg_1"), {QStringLiteral("Прочитал"), QStringLiteral(" файл")});
    offering = true;
    const Json task = frame("command", 41, {{"text", "Перескажи файл"}, {"attachments", {transferId.toStdString()}}});
    bridge->send(task);

    ASSERT_TRUE(waitForStates(2)) << Json(jobStates()).dump();
    EXPECT_EQ(jobStates(), (std::vector<Json>{{"41", "accepted", nullptr}, {"41", "running", ""}}));
    EXPECT_EQ(journal(), Json({"41"}));
    EXPECT_EQ(controller.selectedId, QStringLiteral("p2"));
    EXPECT_EQ(link.relayedJob().id(), QStringLiteral("41"));

    ASSERT_TRUE(waitForJobEnd(3)) << Json(jobStates()).dump();
    EXPECT_EQ(jobStates().back(), Json({"41", "completed", "Codex закончил. Посмотрите результат"}));
    EXPECT_EQ(link.relayedJob().id(), std::nullopt);
    EXPECT_EQ(link.detail(), std::nullopt);

    // The file arrived whole, its receipt was confirmed, and the model read its name and path.
    const QString copy = controller.directory + "/chat_attachments/" + transferId + "/заметки \"к задаче\".txt";
    QFile fetched(copy);
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_EQ(fetched.readAll(), attachmentBytes);
    EXPECT_EQ(attachment.at("state"), "delivered");
    ASSERT_EQ(model.requests().size(), 1u);
    const QString prompt = userText(model.requests().front(), QStringLiteral("Перескажи файл"));
    EXPECT_TRUE(prompt.contains(QStringLiteral("\"заметки \\\"к задаче\\\".txt\": \"") + QString(copy).replace(QLatin1Char('"'), QStringLiteral("\\\""))
                                + QStringLiteral("\"\n")))
        << prompt.toStdString();
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("Получатель результата: phone=ctl1, origin_job=41. Для проверенной передачи "
                                               "используй document_deliver со стабильным request_id.")))
        << prompt.toStdString();
    const JsonArray &messages = controller.projects.at(1).messages;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().at("text"), "Прочитал файл");

    // The same frame again is refused before the broker and never reaches the agent.
    bridge->send(task);
    ASSERT_TRUE(waitForStates(4));
    EXPECT_EQ(jobStates().back(), Json({"41", "failed", RelayedCommands::redeliveryRefusal.toStdString()}));
    EXPECT_EQ(journal(), Json({"41"}));
    EXPECT_EQ(model.requests().size(), 1u);
    EXPECT_FALSE(controller.busy);
}

TEST_F(RelayedRoadTest, TheControlAnswersTheApprovalOfItsJobAndStopsItsNextJob)
{
    model.answerToolCall(QStringLiteral("call_touch"), Json{{"cmd", "touch approved.txt"},
                                                             {"sandbox_permissions", "require_escalated"},
                                                             {"justification", "Нужна запись"}});
    model.answerText(QStringLiteral("msg_2"), {QStringLiteral("Файл создан")});
    bridge->send(frame("command", 42, {{"text", "Создай файл"}}));
    ASSERT_TRUE(waitUntil([&] { return !controller.pendingRequests.empty(); }, 30s));
    const Json request = controller.pendingRequests.front();
    EXPECT_EQ(request.at("method"), "item/commandExecution/requestApproval");

    bridge->send(frame("approval", "42", {{"request_id", jsonMemberTextForm(request, "id")->toStdString()}, {"decision", "accept"}}));
    ASSERT_TRUE(waitForJobEnd(3)) << Json(jobStates()).dump();
    EXPECT_EQ(jobStates(), (std::vector<Json>{{"42", "accepted", nullptr},
                                              {"42", "running", ""},
                                              {"42", "completed", "Codex закончил. Посмотрите результат"}}));
    EXPECT_TRUE(fs::exists(projectFolder("p2") / "approved.txt"));

    model.answerStalled(QStringLiteral("msg_long"), QStringLiteral("Работаю"));
    bridge->send(frame("command", 43, {{"text", "Долгая задача"}}));
    ASSERT_TRUE(waitForStates(5));
    ASSERT_TRUE(waitUntil([&] { return controller.turnId.has_value() && controller.busy; }, 30s));
    // A stop naming another job changes nothing; the one naming the running job ends it, though
    // the relay forwards the job id as a number.
    link.setStateForTest({.detail = std::optional<QString>()});
    bridge->send(frame("stop", "42"));
    ASSERT_TRUE(waitUntil([&] { return link.detail().has_value(); }, 30s));
    EXPECT_EQ(link.detail(), RelayedCommands::securityRefusal);
    EXPECT_TRUE(controller.busy);
    bridge->send(frame("stop", 43));
    ASSERT_TRUE(waitForJobEnd(6)) << Json(jobStates()).dump();
    EXPECT_EQ(jobStates().back(), Json({"43", "interrupted", "Задача остановлена. Файлы могли измениться"}));
    EXPECT_EQ(journal(), Json({"42", "43"}));
}

} // namespace
} // namespace brevanta::test
