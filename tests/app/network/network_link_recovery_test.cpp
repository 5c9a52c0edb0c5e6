/*
 * Tests how a computer's link exchanges a fresh token login for the identity already bound to its
 * installation, with a real broker and a relay double. The login of dev9 enters through
 * adoptIdentity or a stored session file, and the link should come out signed in as dev1 with
 * another token. A journal file stays on disk while an exchange is unconfirmed. The tests make the
 * relay lose single steps, or change the link while a task is suspended, to check that the login
 * survives and that later state is not overwritten.
 */
#include "app/network/network_link.h"

#include "app/common/private_files.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/auto_host_runtime.h"
#include "app/network/session_recovery.h"
#include "app/trust/linux_security_ingress.h"
#include "tests/app/network/installation_relay.h"
#include "tests/app/network/link_fixture.h"
#include "tests/app/network/remembered_fixture.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/wait_until.h"

#include <QFile>

namespace brevanta {
namespace {

using test::RelayReply;
using test::RelayRequest;
using test::runTask;
using test::thrownBy;

// The token a login hands over; the next one is what the link holds once the binding is complete.
const QString freshToken = QStringLiteral("fresh-token-abcdefghijkl");
const QString restoredToken = QStringLiteral("restored-token-abcdefghijkl");

// A computer's link beside its real broker; the relay knows a fresh token login of device "dev9"
// and answers /api/me for whichever login asks.
class NetworkLinkRecoveryTest : public test::RememberedFixture
{
protected:
    NetworkLinkRecoveryTest()
    {
        installations.logins[freshToken] = {QStringLiteral("dev9")};
        relay.route("GET", "/api/me", [](const RelayRequest &request) {
            // The header has a scheme in front of the token, so only its end is compared. Any
            // other token is answered as dev9.
            const bool restored = request.header("Authorization").endsWith(restoredToken.toUtf8());
            return RelayReply::json(Json{{"id", restored ? "dev1" : "dev9"}, {"trusted", false}, {"network_id", "net1"}});
        });
        relay.route("GET", "/api/devices", [](const RelayRequest &) { return RelayReply::json(Json::array()); });
    }

    // Runs before the members are destroyed, so the link's work ends while the relay, the broker
    // and the controller still exist.
    void TearDown() override { endLinkWork(link); }

    // Static because it is called from a member initialiser, when most of the fixture is not yet
    // built.
    static QString brokerKeyOf(const std::filesystem::path &security)
    {
        const LinuxSecurityIngress ingress(QString::fromStdString(security.string()));
        return QString::fromStdString(runTask(ingress.sessionCall(Json{{"op", "status"}})).at("device_key"));
    }

    // A file that cannot be opened gives a null value, so a test that then reads a member fails
    // instead of comparing old data.
    Json storedSession() const
    {
        QFile file(profile + "/network-session.json");
        return file.open(QIODevice::ReadOnly) ? Json::parse(file.readAll().toStdString()) : Json();
    }

    const Json freshLogin{{"token", freshToken},
                          {"device", {{"id", "dev9"}, {"trusted", false}}},
                          {"network_id", "net1"},
                          {"username", "anna"}};
    // Members are built in this order and destroyed in reverse, so the link goes first and does
    // not outlive the controller it was built on.
    test::InstallationRelay installations{relay, clock, brokerKeyOf(broker.security())};
    test::ControllerHarness controller{profile, clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
};

TEST_F(NetworkLinkRecoveryTest, AFreshLoginOnAComputerWithABrokerBecomesTheInstallationsOwnIdentity)
{
    runTask(link.adoptIdentity(freshLogin));
    EXPECT_TRUE(link.signedIn());
    // Token and device both change, from the fresh login of dev9 to the restored one of dev1, and
    // the stored file follows.
    EXPECT_EQ(link.token(), restoredToken);
    EXPECT_EQ(link.deviceId(), QStringLiteral("dev1"));
    EXPECT_EQ(link.networkId(), QStringLiteral("net1"));
    EXPECT_EQ(storedSession().at("token"), restoredToken.toStdString());
    EXPECT_FALSE(pathExists(link.sessionRecovery().journal()));

    // The same fresh login again continues the completed restore; another one is refused.
    runTask(link.adoptIdentity(freshLogin));
    // Still one after two calls: the second found the finished exchange and did not ask for
    // another restore.
    EXPECT_EQ(installations.restores, 1);
    // Only the token differs, with the same device and user, and that is enough to count as
    // another login.
    Json other = freshLogin;
    other["token"] = "other-token-abcdefghijkl";
    EXPECT_EQ(thrownBy(link.adoptIdentity(other)).message, QStringLiteral("Сначала выйдите из текущего аккаунта"));
}

TEST_F(NetworkLinkRecoveryTest, ASignInThatFinishedWhileTheBindingRanIsKept)
{
    // The coroutine runs up to its first wait before the call returns. The check that it is not
    // ready proves that the state change below falls in the middle of the binding.
    QCoro::Task<> adopting = link.adoptIdentity(freshLogin);
    ASSERT_FALSE(adopting.isReady());
    const QString otherToken = QStringLiteral("other-token-abcdefghijkl");
    link.setStateForTest({.token = otherToken, .deviceId = QStringLiteral("dev5"), .signedIn = true});

    // A task can be moved but not copied. It must fail when it finds another sign-in in place,
    // leaving that sign-in's token and device untouched.
    EXPECT_EQ(thrownBy(std::move(adopting)).message,
              QStringLiteral("Текущий вход изменился. Предыдущий результат сохранён для проверки"));
    EXPECT_EQ(link.token(), otherToken);
    EXPECT_EQ(link.deviceId(), QStringLiteral("dev5"));
}

TEST_F(NetworkLinkRecoveryTest, AnUnfinishedBindingKeepsTheLoginStoredAndBlocksLogout)
{
    // With the acknowledgement lost the exchange stays unconfirmed: the call fails with 503, the
    // link stays signed out and the journal remains.
    installations.losing.insert("ack");
    EXPECT_EQ(thrownBy(link.adoptIdentity(freshLogin)).status, 503);
    EXPECT_FALSE(link.signedIn());
    EXPECT_TRUE(pathExists(link.sessionRecovery().journal()));

    // Set by hand so that logout meets an unfinished binding on a signed-in link. It must refuse
    // while the journal is there.
    link.setStateForTest({.signedIn = true});
    EXPECT_EQ(thrownBy(link.logout()).message,
              QStringLiteral("Восстановление сессии ещё не подтверждено. Сначала проверьте его результат."));
    link.setStateForTest({.signedIn = false});

    // Once the relay answers again, the same login finishes what the journal recorded and the
    // journal is removed.
    installations.losing.clear();
    runTask(link.adoptIdentity(freshLogin));
    EXPECT_EQ(link.token(), restoredToken);
    EXPECT_FALSE(pathExists(link.sessionRecovery().journal()));
}

TEST_F(NetworkLinkRecoveryTest, RestoreBindsAStoredTokenLoginOrPostponesTheBinding)
{
    const Json stored{{"base", relay.baseUrl().toString()}, {"token", freshToken}, {"device_id", "dev9"}, {"username", "anna"}};
    writePrivateFile(profile + "/network-session.json", QByteArray::fromStdString(stored.dump()), ".test");

    // The binding fails at its challenge. Restore does not throw; it reports the delay in `detail`
    // and leaves the link signed out.
    installations.losing.insert("challenge");
    runTask(link.restore());
    EXPECT_FALSE(link.signedIn());
    EXPECT_EQ(link.detail(), QStringLiteral("Восстановление привязки отложено: Сервер недоступен. Ключи и сессия сохранены."));
    // The whole file is compared, so a postponed binding may not change any field of the stored
    // login.
    EXPECT_EQ(storedSession(), stored);

    installations.losing.clear();
    // A second link on the same profile stands for a restart and has nothing but the stored file
    // to go on.
    NetworkLink restarted{linkHostFor(controller), relay.baseUrl(), false, clock};
    runTask(restarted.restore());
    EXPECT_TRUE(restarted.signedIn());
    EXPECT_EQ(restarted.token(), restoredToken);
    EXPECT_EQ(restarted.deviceId(), QStringLiteral("dev1"));
    EXPECT_EQ(restarted.networkId(), QStringLiteral("net1"));
    EXPECT_FALSE(restarted.detail());
    // TearDown knows only the fixture's own link, so this local one has to be ended here.
    endLinkWork(restarted);
}

// At 1 s the restore gets its answer, loses the challenge and signs the link out. At 2 s the
// refresh gets a trusted answer meant for the earlier state, which must change nothing.
TEST_F(NetworkLinkRecoveryTest, ARefreshAnsweredAfterTheBindingWasPostponedLeavesTheLinkSignedOut)
{
    using namespace std::chrono_literals;
    const Json stored{{"base", relay.baseUrl().toString()}, {"token", freshToken}, {"device_id", "dev9"}, {"username", "anna"}};
    writePrivateFile(profile + "/network-session.json", QByteArray::fromStdString(stored.dump()), ".test");
    installations.losing.insert("challenge");
    // The restore's first question waits 1 s; the refresh asked beside it is answered, trusted, a second later.
    int asked = 0;
    // The reply depends on the order of arrival: the first question waits 1 s and is untrusted,
    // the second waits 2 s and is trusted.
    relay.route("GET", "/api/me", [&asked](const RelayRequest &) {
        ++asked;
        RelayReply me = RelayReply::json(Json{{"id", "dev9"}, {"trusted", asked == 2}, {"network_id", "net1"}});
        me.delay = asked == 1 ? 1s : asked == 2 ? 2s : 0s;
        return me;
    });

    QCoro::Task<> restoring = link.restore();
    // The refresh may start only after the restore's question has arrived, or the two would swap
    // replies.
    ASSERT_TRUE(test::waitUntil([&] { return asked == 1; }));
    QCoro::Task<> refreshing = link.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return asked == 2; }));
    clock.advance(1s);
    runTask(std::move(restoring));
    ASSERT_FALSE(link.signedIn());
    ASSERT_EQ(link.detail(), QStringLiteral("Восстановление привязки отложено: Сервер недоступен. Ключи и сессия сохранены."));
    // A refresh that accepted its late answer would go on to read the devices, so an unchanged
    // count shows that it stopped.
    const qsizetype listed = relay.requestsTo("/api/devices").size();
    clock.advance(1s);
    runTask(std::move(refreshing));

    EXPECT_FALSE(link.signedIn());
    EXPECT_FALSE(link.trusted());
    EXPECT_EQ(relay.requestsTo("/api/devices").size(), listed);
}

// A trusted device takes the other path: a remembered session is begun once, and the
// installation's restore is not used.
TEST_F(NetworkLinkRecoveryTest, RestoreTurnsATrustedTokenLoginIntoARememberedSession)
{
    // Replaces the fixture's handler, which reports each login as untrusted.
    relay.route("GET", "/api/me", [](const RelayRequest &) {
        return RelayReply::json(Json{{"id", "dev1"}, {"trusted", true}, {"network_id", "net1"}, {"username", "anna"}});
    });
    relay.route("POST", "/api/auto-host/pulse", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    const Json stored{{"base", relay.baseUrl().toString()}, {"token", freshToken}, {"device_id", "dev1"}, {"username", "anna"}};
    writePrivateFile(profile + "/network-session.json", QByteArray::fromStdString(stored.dump()), ".test");

    runTask(link.restore());
    EXPECT_TRUE(link.rememberedSignIn());
    // The fresh token is gone from the link; the remembered session brought its own.
    EXPECT_EQ(link.token(), QStringLiteral("token-1-abcdefghijklmnop"));
    EXPECT_EQ(storedSession().at("remembered"), true);
    EXPECT_EQ(remote.begins, 1);
    EXPECT_EQ(installations.restores, 0);
    if (link.autoHost().running())
        runTask(link.autoHost().tick());
}

} // namespace
} // namespace brevanta
