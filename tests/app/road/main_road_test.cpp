// The main road end to end: a computer (the real `brevanta --background-node` with its own real
// `keystead` and the real agent CLI on a fake model) and a remote control (the application's
// control-side link in this process, with its own real `keystead`), both signed in to one small
// stateful relay. With BREVANTA_ROAD_VERBOSE=1 every step is printed for a person watching.
#include "app/common/crypto.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/network/link_resources.h"
#include "app/network/relayed_commands.h"
#include "app/resources/local_resource_store.h"
#include "app/studio/account_controls_model.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/pairing_runtime.h"
#include "app/trust/peer_signer.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/desktop_process.h"
#include "tests/support/app/fake_sound.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/fake_model_server.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/relay_world.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace brevanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QString computerId = QStringLiteral("dev1");
const QString controlId = QStringLiteral("ctl1");
const QString projectId = QStringLiteral("p1");

void say(const QString &text)
{
    static const bool verbose = qEnvironmentVariableIntValue("BREVANTA_ROAD_VERBOSE") == 1;
    if (verbose)
        std::fprintf(stderr, "[road] %s\n", qPrintable(text));
}

// The assistant texts of a published message list.
QStringList assistantTexts(const Json &view)
{
    QStringList texts;
    for (const Json &message : view.value("messages", Json::array())) {
        if (message.value("role", Json()) == "assistant")
            texts.append(message.value("text", Json("")).get<QString>());
    }
    return texts;
}

class MainRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(codexExecutable()).isExecutable())
            << "The pinned agent CLI is not installed: run `npm ci` in tools/agent (tools/dev does it).";
        relay.authority().trustInThisProcess();
        world.narrate = say;
        // The computer's broker proves remembered sign-ins for this relay only.
        const fs::path origin = computerBroker.security() / "session-origin.json";
        writeText(origin, plainJson({{"audience", relay.baseUrl().toString()}}));
        fs::permissions(origin, fs::perms::owner_read | fs::perms::owner_write);
        computerBroker.serve();
        controlBroker.serve();
        prepareComputer();
        signInControl();
    }

    void TearDown() override
    {
        control.dispose();
        node.terminate();
        EXPECT_TRUE(node.waitForExit(30s)) << node.standardError().toStdString();
    }

    // The computer's profile: its stored sign-in, one project folder, and the agent it runs.
    void prepareComputer()
    {
        const fs::path profile = computerBroker.data() / "studio";
        fs::create_directories(profile / "projects" / projectId.toStdString());
        const QString token = world.signIn(computerId, QStringLiteral("Рабочий компьютер"), true);
        writeText(profile / "network-session.json",
                  plainJson({{"base", relay.baseUrl().toString()}, {"token", token}, {"device_id", computerId}, {"username", "anna"}}));
        writeText(profile / "environment.json",
                  plainJson({{"schema", 2},
                             {"projectRoots", Json::array()},
                             {"selectedId", projectId},
                             {"model", Json()},
                             {"projects", {{{"id", projectId}, {"name", "Проект"}, {"messages", Json::array()}}}}}));
        node.setVariable("KELVARO_DATA_DIR", qpath(computerBroker.data()));
        node.setVariable("KELVARO_RELAY_URL", relay.baseUrl().toString());
        node.setVariable("KELVARO_CODEX_BIN", codexExecutable());
        node.setVariable("SSL_CERT_FILE", relay.authority().certificateFile());
    }

    void signInControl()
    {
        control.setStateForTest({
            .token = world.signIn(controlId, QStringLiteral("Пульт"), false),
            .deviceId = controlId,
            .signedIn = true
        });
        runTask(control.refresh());
        ASSERT_EQ(control.networkId(), RelayWorld::network);
    }

    // The computer is up once its bridge published a snapshot with the agent connected.
    void startComputer()
    {
        say(QStringLiteral("Запускаем компьютер: brevanta --background-node"));
        node.start({QStringLiteral("--background-node")});
        ASSERT_TRUE(waitUntil([this] { return world.snapshot(computerId).value("codex_connected", false) == true; }, 90s))
            << node.standardError().toStdString();
    }

    // The pairing link the computer's broker issues, as its pairing card shows it.
    QString invite()
    {
        LinuxSecurityIngress broker(qpath(computerBroker.security()));
        const Json reply = runTask(broker.sessionCall(Json{{"op", "peer.invite"}, {"network", RelayWorld::network}}));
        EXPECT_TRUE(LinuxSecurityIngress::allowed(reply)) << reply.dump();
        return reply.value("link", Json("")).get<QString>();
    }

    void pair()
    {
        const QString link = invite();
        say(QStringLiteral("Компьютер показывает ссылку подключения"));
        runTask(PeerSigner(control.deviceVault()).acceptLink(link));
        say(QStringLiteral("Пульт принял ссылку; запрос подключения уходит через реле"));
        runTask(control.resumePairing());
        ASSERT_EQ(control.pairing().phase(), "waiting");
        ASSERT_TRUE(waitUntil([this] { return control.pairing().phase() == "complete"; }, 90s))
            << control.pairing().phase().toStdString() << "\n" << node.standardError().toStdString();
        say(QStringLiteral("Пульт подключён: %1").arg(control.pairing().message()));
    }

    // Submits a task through the control's link, which signs it for the computer; the job id.
    QString sendTask(const QString &text)
    {
        say(QStringLiteral("Пульт отправляет поручение: «%1»").arg(text));
        const JsonObject reply = runTask(control.call(QStringLiteral("/api/commands"),
                                                      JsonObject{{"host_id", computerId},
                                                                 {"project_id", projectId},
                                                                 {"text", text},
                                                                 {"command_id", QStringLiteral("cmd-") + deviceRandom(16)}}));
        return Json(reply).value("job_id", Json("")).get<QString>();
    }

    bool waitForJobEnd(const QString &id)
    {
        const QStringList ends{"completed", "failed", "interrupted", "unknown"};
        return waitUntil([&] { return ends.contains(world.job(id).value("state", Json("")).get<QString>()); }, 90s);
    }

    FakeModelServer model;
    CodexAgentHome agentHome{model.port()};
    RelayDouble relay;
    RelayWorld world{relay};
    ProvisionedBroker computerBroker{"dev1"};
    ProvisionedBroker controlBroker{"ctl1"};
    TempDir nodeHome;
    DesktopProcess node{nodeHome.path()};
    test::ControllerHarness controlController{controlBroker.profile("control")};
    NetworkLink control{linkHostFor(controlController), relay.baseUrl(), true};
};

TEST_F(MainRoad, AControlPairsSendsATaskAndReadsTheAgentsReplyAndAReplayIsRefused)
{
    startComputer();
    ASSERT_NO_FATAL_FAILURE(pair());
    EXPECT_EQ(world.devices().device(controlId).at("trusted"), true);
    EXPECT_TRUE(control.rememberedSignIn());

    model.answerText(QStringLiteral("msg-1"), {QStringLiteral("Сборка "), QStringLiteral("прошла")});
    const QString job = sendTask(QStringLiteral("Проверь сборку"));
    ASSERT_FALSE(job.isEmpty());
    ASSERT_TRUE(waitForJobEnd(job)) << node.standardError().toStdString();
    EXPECT_EQ(world.job(job).at("state"), "completed") << world.job(job).dump();
    ASSERT_EQ(model.requests().size(), 1u);

    const JsonObject view = runTask(control.call(QStringLiteral("/api/hosts/dev1/view")));
    say(QStringLiteral("Пульт читает ответ агента: %1").arg(assistantTexts(Json(view)).join(QStringLiteral(" | "))));
    EXPECT_TRUE(assistantTexts(Json(view)).contains(QStringLiteral("Сборка прошла"))) << Json(view).dump();

    say(QStringLiteral("Реле повторяет ту же подписанную команду"));
    const QString replayed = world.replay(job);
    ASSERT_FALSE(replayed.isEmpty());
    ASSERT_TRUE(waitForJobEnd(replayed));
    EXPECT_EQ(world.job(replayed).at("state"), "failed");
    EXPECT_EQ(world.job(replayed).at("detail"), Json(RelayedCommands::securityRefusal));
    EXPECT_EQ(model.requests().size(), 1u) << "the replayed command reached the agent";
}

TEST_F(MainRoad, TheRemoteAccountCardsCommandRunsOnTheComputerAndTheCardEndsAtTheJobsState)
{
    startComputer();
    ASSERT_NO_FATAL_FAILURE(pair());
    runTask(control.refresh());
    ASSERT_TRUE(control.trusted());

    say(QStringLiteral("Карточка «Аккаунт Codex» на пульте показывает компьютер dev1"));
    AccountControlsModel card(control, [](QString) -> QCoro::Task<bool> { co_return true; });
    card.chooseHost(computerId);
    ASSERT_TRUE(waitUntil([&] { return card.hostView().value("account_controls", false) == true && !card.busy(); }, 30s))
        << card.error().value_or(QString()).toStdString();
    ASSERT_TRUE(card.computerAvailable());

    say(QStringLiteral("Пульт отменяет вход Codex на компьютере подписанной командой аккаунта"));
    QCoro::Task<> acting = card.act(QStringLiteral("account_cancel"));
    ASSERT_TRUE(waitUntil([&] { return card.commandState() == QStringLiteral("completed"); }, 90s))
        << card.commandState().value_or(QStringLiteral("(none)")).toStdString() << " "
        << card.error().value_or(QString()).toStdString() << "\n" << node.standardError().toStdString();
    EXPECT_FALSE(card.pending());
    EXPECT_FALSE(card.error()) << card.error()->toStdString();

    // The relay carried the card's command id to dev1 as a job, and the computer ran it: its agent
    // now waits for the account to be chosen and confirmed.
    const Json record = Json::parse(readText(fs::path(card.journal().toStdString())));
    EXPECT_EQ(record.at("state"), "completed");
    Json job;
    for (int id = 1; !world.job(QString::number(id)).empty(); ++id)
        if (world.job(QString::number(id)).value("command_id", Json()) == record.at("command_id"))
            job = world.job(QString::number(id));
    ASSERT_TRUE(job.is_object()) << "no job with the card's command id";
    EXPECT_EQ(job.value("host_id", Json()), "dev1");
    EXPECT_EQ(job.value("project_id", Json()), "account-control-v1");
    EXPECT_EQ(job.value("state", Json()), "completed") << job.dump();
    EXPECT_TRUE(waitUntil(
        [&] { return world.snapshot(computerId).value("account", Json::object()).value("confirmation_required", false) == true; },
        30s))
        << world.snapshot(computerId).dump();
}

TEST_F(MainRoad, AControlBrowsesAFolderSendsAVoiceMessageAndIsRefusedAShutdown)
{
    // The computer's folder and voice messages are granted on the computer itself.
    const fs::path docs = computerBroker.data() / "shared-docs";
    fs::create_directories(docs);
    writeText(docs / "план.txt", "план");
    writeText(docs / "отчёт.txt", "отчёт");
    const LocalResourceStore store(qpath(computerBroker.data() / "studio"),
                                   LocalResourceStore::scopeText(RelayWorld::network, computerId));
    runTask(store.addRoot(qpath(docs)));
    Json settings = runTask(store.settings());
    settings["voice_messages"] = true;
    runTask(store.save(settings));
    const TempDir soundLog;
    node.setVariable("KELVARO_PROGRAM_PAPLAY", FakeSound::fake("paplay"));
    node.setVariable("FAKE_SOUND_LOG", qpath(soundLog.path()));

    startComputer();
    ASSERT_NO_FATAL_FAILURE(pair());
    runTask(control.refresh());
    const DeviceResources resources = deviceResources(control);

    say(QStringLiteral("Пульт листает папку компьютера"));
    const Json root = runTask(resources.request(computerId, "file.resources", Json::object())).at("roots").at(0);
    EXPECT_EQ(root.at("name"), "shared-docs");
    const Json page = runTask(resources.request(computerId, "file.list", {{"resource", root.at("id")}}));
    ASSERT_EQ(page.at("entries").size(), 2u) << page.dump();
    EXPECT_EQ(page.at("entries")[0].at("name"), "отчёт.txt");

    say(QStringLiteral("Пульт отправляет голосовое сообщение"));
    QByteArray samples(6400, '\0');
    const QByteArray recording = "RIFF" + QByteArray::fromHex("00000000") + "WAVEfmt "
                                 + QByteArray::fromHex("1000000001000100803e0000007d0000020010006461746100190000") + samples;
    const fs::path recorded = nodeHome.path() / "recorded.wav";
    QFile file(qpath(recorded));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(recording);
    file.close();
    runTask(resources.uploadVoice(computerId, qpath(recorded)));
    const QStringList played = QString::fromUtf8(readText(soundLog.path() / "paplay.args")).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(played.size(), 1);
    EXPECT_TRUE(played[0].endsWith(".wav"));
    EXPECT_FALSE(QFile::exists(played[0]));

    say(QStringLiteral("Пульт просит выключить компьютер"));
    // The computer's owner has not allowed shutdown from the network.
    EXPECT_EQ(failureMessage([&] { runTask(resources.request(computerId, "power.shutdown", Json::object())); }),
              QStringLiteral("Устройство отказало: Выключение из сети не разрешено на этом компьютере"));
}

} // namespace
} // namespace brevanta::test
