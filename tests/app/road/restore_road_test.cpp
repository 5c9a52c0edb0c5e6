// The road back for a remote control that the computer's owner shut out: blocked or forgotten on
// the computer's "Моя сеть" page, then let back in there, the control takes the owner's re-signed
// grant at its next refresh and the computer runs its task again.
#include "app/host/link_host_adapter.h"
#include "app/network/network_devices_page_model.h"
#include "app/network/network_devices_panel_model.h"
#include "app/network/network_link.h"
#include "app/trust/pairing_records.h"
#include "app/trust/peer_signer.h"
#include "local_relay/relay_access.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/road_rig.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace brevanta::test {
namespace {

// The computer's own "Моя сеть" page, open in the studio beside the running background node: a
// link of the computer's profile, so that the owner's actions reach the computer's broker.
class OwnersNetworkPage
{
public:
    explicit OwnersNetworkPage(RoadRig &rig)
        : m_controller(rig.computerBroker.profile("studio"))
        , m_link(linkHostFor(m_controller), rig.relay.baseUrl())
    {
        m_link.setStateForTest({
            .token = rig.world.signIn(RoadRig::computerId, QStringLiteral("Рабочий компьютер"), true),
            .deviceId = RoadRig::computerId,
            .networkId = RelayWorld::network,
            .signedIn = true,
            .trusted = true
        });
    }

    ~OwnersNetworkPage() { EXPECT_TRUE(disposeAndSettle(m_link)); }

    NetworkDevicesPageModel &page() { return m_page; }
    NetworkDevicesPanelModel &panel() { return m_panel; }

private:
    ControllerHarness m_controller;
    NetworkLink m_link;
    NetworkDevicesPageModel m_page{m_link, Clock::system()};
    NetworkDevicesPanelModel m_panel{m_link, false,
                                     [this](std::function<QCoro::Task<>()> action) { return m_page.run(std::move(action)); }};
};

// The records of `section` that are device `id`.
std::vector<Json> restoreRoadEntries(const std::vector<Json> &section, const QString &id)
{
    std::vector<Json> found;
    for (const Json &record : section) {
        if (record.value("id", Json()) == Json(id))
            found.push_back(record);
    }
    return found;
}

// How the owner shuts the control out, and the button of the section it lands in that lets it
// back in.
struct ShutOut
{
    const char *name;
    const char *action;
    std::vector<Json> (NetworkDevicesPanelModel::*section)() const;
    QString readmitLabel;
    const char *readmitAction;
};

void PrintTo(const ShutOut &way, std::ostream *out)
{
    *out << way.action;
}

class RestoreRoad : public ::testing::TestWithParam<ShutOut>, public RoadRig
{
protected:
    void TearDown() override { EXPECT_TRUE(stop()) << node.standardError().toStdString(); }

    // The revision of the owner's grant the control keeps for the computer.
    std::int64_t controlsGrantRevision()
    {
        const Json entry = runTask(control.deviceVault().state())
                               .at("peer_grants")
                               .at(PeerSigner::grantKey(RelayWorld::network, computerId).toStdString());
        return decodeRecordBody(entry.at("grant")).at("revision").get<std::int64_t>();
    }

    // The revision of the control's local grant that the computer's broker enforces.
    std::int64_t computersGrantRevision() const
    {
        const Json policy = Json::parse(readText(computerBroker.security() / "policy.json"));
        const Json &grants = policy.at("networks").at(RelayWorld::network.toStdString()).at("grants");
        return grants.at("peer-" + controlId.toStdString()).at("revision").get<std::int64_t>();
    }

    // Sends a task and waits for the computer to end it; the job id.
    QString runTaskOnComputer(const QString &text)
    {
        const QString job = sendTask(text);
        EXPECT_FALSE(job.isEmpty());
        EXPECT_TRUE(waitForJobEnd(job)) << node.standardError().toStdString();
        return job;
    }
};

TEST_P(RestoreRoad, TheOwnerLetsTheControlBackInAndItsNextTaskRunsUnderTheReSignedGrant)
{
    const ShutOut &way = GetParam();
    startComputer();
    pair();
    model.answerText(QStringLiteral("msg-1"), {QStringLiteral("Первый ответ")});
    const QString first = runTaskOnComputer(QStringLiteral("Первое поручение"));
    ASSERT_EQ(world.job(first).at("state"), Json("completed")) << world.job(first).dump();
    const std::int64_t pairedRevision = controlsGrantRevision();
    ASSERT_EQ(pairedRevision, computersGrantRevision());

    OwnersNetworkPage owner(*this);
    runTask(owner.page().refresh());
    ASSERT_EQ(restoreRoadEntries(owner.panel().knownDevices(), controlId).size(), 1u);
    say(QStringLiteral("Владелец на компьютере: «%1» для пульта").arg(QString::fromLatin1(way.action)));
    runTask(owner.panel().lifecycle(controlId, QString::fromLatin1(way.action)));
    ASSERT_EQ(owner.page().failure(), QString());
    const std::vector<Json> shutOut = restoreRoadEntries((owner.panel().*way.section)(), controlId);
    ASSERT_EQ(shutOut.size(), 1u);
    EXPECT_GT(computersGrantRevision(), pairedRevision) << "the computer's broker still lets the control in";
    EXPECT_EQ(failureMessage([this] { runTask(control.refresh()); }), relayNotSignedIn)
        << "the relay kept the control's sign-in";

    const auto [readmitLabel, readmitAction] = owner.panel().blockButton(shutOut.front());
    EXPECT_EQ(readmitLabel, way.readmitLabel);
    ASSERT_EQ(readmitAction, QString::fromLatin1(way.readmitAction));
    say(QStringLiteral("Владелец на компьютере: «%1»").arg(readmitLabel));
    runTask(owner.panel().lifecycle(controlId, readmitAction));
    ASSERT_EQ(owner.page().failure(), QString());
    ASSERT_EQ(restoreRoadEntries(owner.panel().knownDevices(), controlId).size(), 1u);
    const std::int64_t restoredRevision = computersGrantRevision();

    say(QStringLiteral("Пульт входит снова и забирает восстановленное разрешение"));
    signInControl();
    EXPECT_EQ(controlsGrantRevision(), restoredRevision);
    EXPECT_GT(restoredRevision, pairedRevision);
    runTask(owner.page().refresh());
    EXPECT_EQ(restoreRoadEntries(owner.panel().knownDevices(), controlId).size(), 1u) << "its new sign-in listed it twice";

    model.answerText(QStringLiteral("msg-2"), {QStringLiteral("Второй ответ")});
    const QString second = runTaskOnComputer(QStringLiteral("Второе поручение"));
    EXPECT_EQ(world.job(second).at("state"), Json("completed")) << world.job(second).dump();
    EXPECT_EQ(model.requests().size(), 2u) << "the task after the restore did not reach the agent";
}

INSTANTIATE_TEST_SUITE_P(ShutOutWays, RestoreRoad,
                         ::testing::Values(ShutOut{"Blocked", "block", &NetworkDevicesPanelModel::blockedDevices,
                                                   NetworkDevicesPanelModel::unblockLabel, "unblock"},
                                           ShutOut{"Forgotten", "forget", &NetworkDevicesPanelModel::archivedDevices,
                                                   NetworkDevicesPanelModel::restoreLabel, "restore"}),
                         [](const ::testing::TestParamInfo<ShutOut> &info) { return std::string(info.param.name); });

} // namespace
} // namespace brevanta::test
