// The main road on the control's link: pairing, a task and its reply, the remote account card,
// and device actions.
#include "app/host/kelvaro_controller.h"
#include "app/network/link_resources.h"
#include "app/network/relayed_commands.h"
#include "app/resources/local_resource_store.h"
#include "app/studio/network_pages/account_controls_model.h"
#include "tests/support/app/fake_sound.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/road_rig.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The assistant texts of a published message list.
QStringList assistantTexts(const Json &view)
{
    // A view without messages gives an empty list, and an assistant message without text gives an
    // empty string, so a partial view fails the caller's check rather than throwing here.
    QStringList texts;
    for (const Json &message : view.value("messages", Json::array())) {
        if (message.value("role", Json()) == "assistant")
            texts.append(message.value("text", Json("")).get<QString>());
    }
    return texts;
}

class MainRoad : public ::testing::Test, public RoadRig
{
protected:
    // Runs after each test body, so a bad stop fails a test whose own checks passed, and the
    // computer's error output is printed with it.
    void TearDown() override { EXPECT_TRUE(stop()) << node.standardError().toStdString(); }
};

TEST_F(MainRoad, AControlPairsSendsATaskAndReadsTheAgentsReplyAndAReplayIsRefused)
{
    startComputer();
    pair();
    EXPECT_EQ(world.devices().device(controlId).at("trusted"), true);
    EXPECT_TRUE(control.rememberedSignIn());

    // The reply arrives in two pieces, and the view must show them joined as one text.
    model.answerText(QStringLiteral("msg-1"), {QStringLiteral("Сборка "), QStringLiteral("прошла")});
    const QString job = sendTask(QStringLiteral("Проверь сборку"));
    ASSERT_FALSE(job.isEmpty());
    ASSERT_TRUE(waitForJobEnd(job)) << node.standardError().toStdString();
    EXPECT_EQ(world.job(job).at("state"), "completed") << world.job(job).dump();
    // The baseline for the replay below: the count must still be 1 after the second job ends.
    ASSERT_EQ(model.requests().size(), 1u);

    const JsonObject view = runTask(control.call(QStringLiteral("/api/hosts/dev1/view")));
    say(QStringLiteral("Пульт читает ответ агента: %1").arg(assistantTexts(Json(view)).join(QStringLiteral(" | "))));
    EXPECT_TRUE(assistantTexts(Json(view)).contains(QStringLiteral("Сборка прошла"))) << Json(view).dump();

    say(QStringLiteral("Реле повторяет ту же подписанную команду"));
    // The repeated command gets a job id of its own, so its refusal can be awaited and read apart
    // from the first job, which stays completed.
    const QString replayed = world.replay(job);
    ASSERT_FALSE(replayed.isEmpty());
    ASSERT_TRUE(waitForJobEnd(replayed));
    EXPECT_EQ(world.job(replayed).at("state"), "failed");
    EXPECT_EQ(world.job(replayed).at("detail"), Json(RelayedCommands::securityRefusal));
    EXPECT_EQ(model.requests().size(), 1u) << "the replayed command reached the agent";
}

TEST_F(MainRoad, ATaskSentAfterTheRelayStartedAgainOnItsKeptStateIsAcceptedAndAnswered)
{
    startComputer();
    pair();
    model.answerText(QStringLiteral("msg-1"), {QStringLiteral("Первый ответ")});
    const QString first = sendTask(QStringLiteral("Первое поручение"));
    ASSERT_TRUE(waitForJobEnd(first)) << node.standardError().toStdString();
    ASSERT_EQ(world.job(first).at("state"), "completed") << world.job(first).dump();

    say(QStringLiteral("Реле останавливается и запускается снова со своим сохранённым состоянием"));
    // Going through text gives a copy that shares nothing with the live world. It is taken before
    // the relay stops.
    const Json kept = Json::parse(world.state().dump());
    // Read while the relay is still up. The new relay takes the same port, so the computer finds
    // it at the address it already uses.
    const auto port = quint16(relay.baseUrl().port());
    // The port must be free before the next relay can listen on it.
    relay.stop();
    RelayDouble again(relayFolder / "authority", port);
    RelayWorld restarted(again);
    restarted.narrate = [this](const QString &text) { watch.note(text); };
    restarted.restore(kept);
    // A task sent before the computer has come back would test the reconnection instead, so wait
    // until the new relay reports it connected.
    ASSERT_TRUE(waitUntil([&] { return restarted.snapshot(computerId).value("codex_connected", false) == true; }, 90s))
        << node.standardError().toStdString();

    model.answerText(QStringLiteral("msg-2"), {QStringLiteral("Второй ответ")});
    const QString second = sendTask(QStringLiteral("Второе поручение"));
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(second, first);
    // The restarted world must be passed in, as the fixture's own world belongs to the stopped
    // relay.
    ASSERT_TRUE(waitForJobEnd(second, restarted)) << restarted.job(second).dump() << "\n" << node.standardError().toStdString();
    EXPECT_EQ(restarted.job(second).at("state"), "completed") << restarted.job(second).dump();
    // The model double outlives the relay, so its count covers both tasks: one before the restart
    // and one after.
    EXPECT_EQ(model.requests().size(), 2u) << "the task after the restart did not reach the agent";
}

TEST_F(MainRoad, TheRemoteAccountCardsCommandRunsOnTheComputerAndTheCardEndsAtTheJobsState)
{
    startComputer();
    pair();
    runTask(control.refresh());
    ASSERT_TRUE(control.trusted());

    say(QStringLiteral("Карточка «Аккаунт Codex» на пульте показывает компьютер dev1"));
    // The callback answers true to whatever it is asked, so the card can go on without a person.
    AccountControlsModel card(control, [](QString) -> QCoro::Task<bool> { co_return true; });
    card.chooseHost(computerId);
    // The host's data must have arrived and the card must be idle before a command is given to it.
    ASSERT_TRUE(waitUntil([&] { return card.hostView().value("account_controls", false) == true && !card.busy(); }, 30s))
        << card.error().value_or(QString()).toStdString();
    ASSERT_TRUE(card.computerAvailable());

    say(QStringLiteral("Пульт отменяет вход Codex на компьютере подписанной командой аккаунта"));
    // The task is kept in a variable rather than passed to runTask, so the test can follow
    // commandState while the command is under way.
    QCoro::Task<> acting = card.act(QStringLiteral("account_cancel"));
    ASSERT_TRUE(waitUntil([&] { return card.commandState() == QStringLiteral("completed"); }, 90s))
        << card.commandState().value_or(QStringLiteral("(none)")).toStdString() << " "
        << card.error().value_or(QString()).toStdString() << "\n" << node.standardError().toStdString();
    EXPECT_FALSE(card.pending());
    EXPECT_FALSE(card.error()) << card.error()->toStdString();

    // The relay carried the card's command id to dev1 as a job, and the computer ran it: its agent
    // now waits for the account to be chosen and confirmed.
    const Json record = Json::parse(readText(fs::path(card.journal().toStdString())));
    // Compares the journal on disk with the state the card showed, so a result kept only in memory
    // would fail.
    EXPECT_EQ(record.at("state"), "completed");
    // Stays null when no job carries the journal's command id, which the is_object check below
    // then reports.
    Json job;
    for (const QString &id : world.jobIds())
        if (world.job(id).value("command_id", Json()) == record.at("command_id"))
            job = world.job(id);
    ASSERT_TRUE(job.is_object()) << "no job with the card's command id";
    EXPECT_EQ(job.value("host_id", Json()), "dev1");
    EXPECT_EQ(job.value("project_id", Json()), "account-control-v1");
    EXPECT_EQ(job.value("state", Json()), "completed") << job.dump();
    // The snapshot is published apart from the job's end, so it may lag behind the completed state
    // and has to be awaited.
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
    // The scope is made from the relay's network and this computer's id, so the grants belong to
    // the computer that the control asks later.
    const LocalResourceStore store(qpath(computerBroker.data() / "studio"),
                                   LocalResourceStore::scopeText(RelayWorld::network, computerId));
    runTask(store.addRoot(qpath(docs)));
    // Reads the whole settings object, changes one member and writes it back, so the other
    // settings are kept.
    Json settings = runTask(store.settings());
    settings["voice_messages"] = true;
    runTask(store.save(settings));
    const TempDir soundLog;
    // Puts a fake player in place of paplay and tells it where to log. Both variables are set
    // before startComputer because a process takes its environment at launch.
    node.setVariable("KELVARO_PROGRAM_PAPLAY", FakeSound::fake("paplay"));
    node.setVariable("FAKE_SOUND_LOG", qpath(soundLog.path()));

    startComputer();
    pair();
    runTask(control.refresh());
    const DeviceResources resources = deviceResources(control);

    say(QStringLiteral("Пульт листает папку компьютера"));
    const Json root = runTask(resources.request(computerId, "file.resources", Json::object())).at("roots").at(0);
    EXPECT_EQ(root.at("name"), "shared-docs");
    // The folder is addressed by the id from the listing above, not by its path on the computer.
    const Json page = runTask(resources.request(computerId, "file.list", {{"resource", root.at("id")}}));
    ASSERT_EQ(page.at("entries").size(), 2u) << page.dump();
    // The first entry is not the file written first, so the listing does not follow creation
    // order.
    EXPECT_EQ(page.at("entries")[0].at("name"), "отчёт.txt");

    say(QStringLiteral("Пульт отправляет голосовое сообщение"));
    QByteArray samples(6400, '\0');
    // The four bytes after "RIFF" are zero instead of a length, and the recording is still
    // expected to be accepted and played.
    const QByteArray recording = "RIFF" + QByteArray::fromHex("00000000") + "WAVEfmt "
                                 + QByteArray::fromHex("1000000001000100803e0000007d0000020010006461746100190000") + samples;
    const fs::path recorded = nodeHome.path() / "recorded.wav";
    QFile file(qpath(recorded));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(recording);
    // Closing flushes the buffered bytes; the upload opens the recording by path and could
    // otherwise read a shorter file.
    file.close();
    runTask(resources.uploadVoice(computerId, qpath(recorded)));
    // One non-empty line means the player was started once with a single argument, the path of the
    // sound file.
    const QStringList played = QString::fromUtf8(readText(soundLog.path() / "paplay.args")).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(played.size(), 1);
    EXPECT_TRUE(played[0].endsWith(".wav"));
    // The computer's copy must be gone once it has been played, so voice messages do not pile up
    // on disk.
    EXPECT_FALSE(QFile::exists(played[0]));

    say(QStringLiteral("Пульт просит выключить компьютер"));
    // The computer's owner has not allowed shutdown from the network.
    EXPECT_EQ(failureMessage([&] { runTask(resources.request(computerId, "power.shutdown", Json::object())); }),
              QStringLiteral("Устройство отказало: Выключение из сети не разрешено на этом компьютере"));
}

} // namespace
} // namespace brevanta::test
