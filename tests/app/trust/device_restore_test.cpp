#include "app/trust/device_restore.h"

#include "app/common/failures.h"
#include "app/trust/device_vault.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/pairing_records.h"
#include "app/trust/peer_signer.h"
#include "app/trust/security_intent.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta::test {
namespace {

const QString network = QStringLiteral("net1");
const QString controlId = QStringLiteral("ctl1");

// Computer dev1 with its broker serving, and a remote control "ctl1" (a profile of its own data
// directory) paired with it through the computer's broker.
class DeviceRestoreTest : public ::testing::Test
{
protected:
    DeviceRestoreTest()
    {
        computer.serve();
        controlSide.serve();
    }

    void pair()
    {
        const Json invited = runTask(computerBroker.sessionCall(Json{{"op", "peer.invite"}, {"network", network}}));
        runTask(signer.acceptLink(invited.at("link").get<QString>()));
        const Json packet = runTask(signer.request(controlId, network));
        const Json enrolled = runTask(computerBroker.sessionCall(Json{{"op", "peer.enroll"}, {"pair", packet}}));
        ASSERT_TRUE(LinuxSecurityIngress::allowed(enrolled)) << enrolled.dump();
        runTask(signer.adopt(enrolled.at("pair")));
    }

    void block()
    {
        const Json reply = runTask(computerBroker.sessionCall(Json{{"op", "peer.revoke"}, {"network", network}, {"peer", controlId}}));
        ASSERT_TRUE(LinuxSecurityIngress::allowed(reply)) << reply.dump();
    }

    // Whether a fresh command of the control runs on the computer.
    bool commandRuns()
    {
        const Json intent = securityIntent(Json{{"command_id", "cmd-" + std::to_string(++m_commands)}, {"text", "Проверь"}},
                                           network, controlId, QStringLiteral("dev1"));
        bool ran = false;
        try {
            const QString envelope = QString::fromStdString(plainJson(runTask(signer.prepare(intent))));
            runTask(computerBroker.dispatch(intent, envelope, [&ran]() -> QCoro::Task<> {
                ran = true;
                co_return;
            }));
        } catch (const Failure &) {
            return false;
        }
        return ran;
    }

    std::optional<Json> restore(std::int64_t generation, const QString &peer = controlId)
    {
        return runTask(restoreLocalPeer(generation, network, peer, profile));
    }

    QString restoreFailure(std::int64_t generation, const QString &peer, const QString &net = network)
    {
        return failureMessage([&] { runTask(restoreLocalPeer(generation, net, peer, profile)); });
    }

    ProvisionedBroker computer;
    ProvisionedBroker controlSide;
    const QString profile = computer.profile("studio");
    LinuxSecurityIngress computerBroker{qpath(computer.security())};
    PeerSigner signer{DeviceVault(controlSide.profile("control"), QStringLiteral("https://relay.example/kelvaro/"), false)};

private:
    int m_commands = 0;
};

TEST_F(DeviceRestoreTest, ABlockedControlGetsItsOldKeyBackAndItsCommandsRunAgain)
{
    pair();
    ASSERT_TRUE(commandRuns());
    block();
    ASSERT_FALSE(commandRuns());

    const std::optional<Json> response = restore(4);
    ASSERT_TRUE(response);
    const Json reply = decodeRecordBody(*response);
    EXPECT_EQ(reply.at("peer"), Json(controlId));
    runTask(signer.adoptRestored(*response));
    EXPECT_TRUE(commandRuns());

    const std::string journalText = readText(std::filesystem::path(profile.toStdString()) / "peer-restores" / "ctl1-4.json");
    const Json journal = parseJson(journalText, journalText.size());
    EXPECT_EQ(journal.at("response"), *response);
    EXPECT_EQ(journal.at("generation"), 4);

    // Once recorded, the response comes back without the broker.
    computer.stop();
    EXPECT_EQ(restore(4), response);
}

TEST_F(DeviceRestoreTest, NothingToRestoreWhileTheGrantIsInForceOrWasNeverMade)
{
    EXPECT_EQ(restore(1), std::nullopt) << "never enrolled";
    pair();
    EXPECT_EQ(restore(1), std::nullopt) << "still enabled";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(profile.toStdString()) / "peer-restores"));
}

TEST_F(DeviceRestoreTest, RefusesBadIdsForeignNetworksAndAForeignJournal)
{
    for (const QString &peer :
         {QStringLiteral("ctl.1"), QStringLiteral("ctl 1"), QString(101, QLatin1Char('c')), controlId + QLatin1Char('\n')})
        EXPECT_EQ(restoreFailure(1, peer), "Некорректный номер устройства") << peer.toStdString();
    EXPECT_EQ(restoreFailure(1, controlId, QStringLiteral("net2")), "Сеть не подтверждена локально");

    pair();
    block();
    const std::filesystem::path journals = std::filesystem::path(profile.toStdString()) / "peer-restores";
    std::filesystem::create_directories(journals);
    writeText(journals / "ctl1-7.json", R"({"network":"net1","peer":"ctl1","generation":6,"packet":{}})");
    EXPECT_EQ(restoreFailure(7, controlId), "Не совпал журнал восстановления");
}

TEST_F(DeviceRestoreTest, WithoutAProvenPairingTheControlNeedsANewCode)
{
    pair();
    block();
    for (const auto &entry : std::filesystem::directory_iterator(computer.security() / "invitations"))
        std::filesystem::remove(entry.path());

    EXPECT_EQ(restoreFailure(2, controlId), "Предыдущее разрешение не найдено. Подключите устройство по новому QR-коду");
}

} // namespace
} // namespace brevanta::test
