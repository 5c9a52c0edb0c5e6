/*
 * Follows owner recovery, in which a signed-in but untrusted computer is enrolled again, from the
 * first refusal to the finished sign-in. A run marks the link as recovering, gets the relay's
 * finish, saves a receipt in the vault and then completes the pairing, which reads /api/me. The
 * fixture can step in while the relay handles the finish, and a tampering broker can do so while
 * the receipt is saved. Tests use the count of /api/me reads to tell whether completion was
 * reached, and the changed signals to follow the recovering mark.
 */
#include "app/network/network_link.h"

#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "tests/app/network/link_fixture.h"
#include "tests/app/network/remembered_fixture.h"
#include "tests/support/app/relay_owner_recovery.h"
#include "tests/support/app/tampering_broker.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace brevanta::test {
namespace {

// The one refusal for a run that cannot start, whether something blocks it or the link lacks what
// it needs.
const QString busyText = QStringLiteral("Сначала завершите текущую операцию");

// Gives a link the device, network and session that recovery asks for. Trust is left unset, since
// gaining it is what the tests look at.
void signIn(NetworkLink &link)
{
    link.setStateForTest({
        .token = QStringLiteral("token-abcdefghijklmnopqrst"),
        .deviceId = QStringLiteral("dev1"),
        .networkId = QStringLiteral("net1"),
        .signedIn = true
    });
}

// Computer dev1 of net1, signed in with a token login but not trusted, its real broker serving:
// the relay re-enrols it through owner recovery and reports it trusted from the confirmed finish
// on.
class OwnerRecoveryLinkTest : public RememberedLinkFixture
{
protected:
    OwnerRecoveryLinkTest()
    {
        // The relay's side of the recovery needs the public key of the vault that the link signs
        // with, so it is read from the real broker first.
        owner.deviceKey = runTask(vault.publicKey());
        owner.finishReply = [this](const RelayRequest &request) {
            if (duringFinish)
                duringFinish();
            // Set only after the hook has run. While duringFinish works the relay still reports an
            // untrusted device, and from the confirmation on it reports a trusted one.
            restored = true;
            return RelayReply::json(RelayOwnerRecovery::confirmation(request.json().at("request_id")));
        };
        relay.route("GET", "/api/me", [this](const RelayRequest &) {
            // The handler reads the member on each request, so the same route answers untrusted
            // before the finish and trusted after it.
            return RelayReply::json({{"id", "dev1"}, {"trusted", restored}, {"network_id", "net1"}});
        });
        relay.route("GET", "/api/devices", [](const RelayRequest &) { return RelayReply::json(Json::array()); });
        relay.route("POST", "/api/auto-host/pulse", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
        signIn(link);
        // Connected after signIn, so the record starts empty and holds only what a test causes.
        QObject::connect(&link, &NetworkLink::changed, [this] { recoveringSeen.push_back(link.recoveringOwner()); });
    }

    RelayOwnerRecovery owner{relay, clock};
    // Runs while the relay handles the finish, before it answers.
    std::function<void()> duringFinish;
    bool restored = false;
    // The value of recoveringOwner() at each changed signal. A run that fails after its start
    // leaves true, then false.
    std::vector<bool> recoveringSeen;
};

TEST_F(OwnerRecoveryLinkTest, RefusesWhileBlockedOrWithoutADeviceANetworkOrASession)
{
    // Each case breaks one condition on a fresh link that is otherwise ready, so one case cannot
    // hide behind another.
    const struct
    {
        const char *name;
        std::function<void(NetworkLink &)> spoil;
    } cases[] = {
        {"an account guard", [](NetworkLink &l) { l.registerAccountGuard(&l, [] { return true; }); }},
        {"a command running", [](NetworkLink &l) { l.relayedJob().admit(); }},
        {"a pairing completing", [](NetworkLink &l) { l.setStateForTest({.completingPairing = true}); }},
        {"a recovery running", [](NetworkLink &l) { l.setStateForTest({.recoveringOwner = true}); }},
        {"no device", [](NetworkLink &l) { l.setStateForTest({.deviceId = std::optional<QString>()}); }},
        {"no network", [](NetworkLink &l) { l.setStateForTest({.networkId = std::optional<QString>()}); }},
        {"signed out", [](NetworkLink &l) { l.setStateForTest({.signedIn = false}); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the link is made, so the link goes first.
        int notified = 0;
        NetworkLink other{linkHostFor(controller), relay.baseUrl(), false, clock};
        signIn(other);
        // Spoiled before the signal is connected; otherwise the change made by the case itself
        // would be counted as a notification.
        c.spoil(other);
        QObject::connect(&other, &NetworkLink::changed, [&notified] { ++notified; });

        EXPECT_EQ(thrownBy(other.recoverOwnerMembership()).message, busyText);

        // The refusal comes before the recovering mark is set, so listeners never see a recovery
        // that did not begin.
        EXPECT_EQ(notified, 0);
    }
    // The list covers all seven links made above: none of the refusals sent anything to the relay.
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(OwnerRecoveryLinkTest, ARecoveredInstallationBecomesTrustedWithARememberedSession)
{
    bool blockedDuringFinish = false;
    // Both flags are read while the finish is in flight, because they are cleared again by the
    // time the call returns.
    duringFinish = [this, &blockedDuringFinish] { blockedDuringFinish = link.recoveringOwner() && link.accountChangeBlocked(); };

    EXPECT_FALSE(thrownBy(link.recoverOwnerMembership()).thrown);

    EXPECT_TRUE(blockedDuringFinish);
    EXPECT_TRUE(link.trusted());
    EXPECT_TRUE(link.rememberedSignIn());
    EXPECT_FALSE(link.recoveringOwner());
    // Only the first and last values are checked. Completing the pairing also refreshes the
    // account, so further signals may come in between.
    ASSERT_FALSE(recoveringSeen.empty());
    EXPECT_TRUE(recoveringSeen.front());
    EXPECT_FALSE(recoveringSeen.back());
    // The saved state drops the record of the running recovery and keeps a receipt of its result,
    // so the next start does not take the recovery for unfinished.
    const Json kept = state();
    EXPECT_FALSE(kept.contains("owner_recovery"));
    EXPECT_EQ(kept.value("owner_recovery_receipt", Json()).value("restored", false), true);
}

TEST_F(OwnerRecoveryLinkTest, AnInstallationThatChangedMeanwhileIsNotCompleted)
{
    const QString changed = QStringLiteral("Изменилась установка");
    // The relay confirms the finish in each case, but the link has changed by then. A confirmation
    // for dev1 of net1 must not make a link trusted that now stands for something else.
    const struct
    {
        const char *name;
        std::function<void(NetworkLink &)> change;
        QString failure;
    } cases[] = {
        {"another device", [](NetworkLink &l) { l.setStateForTest({.deviceId = QStringLiteral("dev2")}); }, changed},
        {"another network", [](NetworkLink &l) { l.setStateForTest({.networkId = QStringLiteral("net2")}); }, changed},
        {"signed out", [](NetworkLink &l) { l.setStateForTest({.signedIn = false}); }, changed},
        // Disposing aborts the finish still on its way.
        {"disposed", [](NetworkLink &l) { l.dispose(); }, QStringLiteral("Запрос прерван: соединение закрыто")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one saved state and one relay. Without this reset a receipt or a
        // restored flag from one case would carry over into the next.
        saveState(Json::object());
        restored = false;
        NetworkLink other{linkHostFor(controller), relay.baseUrl(), false, clock};
        signIn(other);
        std::vector<bool> seen;
        QObject::connect(&other, &NetworkLink::changed, [&seen, &other] { seen.push_back(other.recoveringOwner()); });
        duringFinish = [&c, &other] { c.change(other); };
        // Completing the pairing reads /api/me, so an unchanged count shows that the run stopped
        // before that step.
        const int reads = asked("/api/me");

        EXPECT_EQ(thrownBy(other.recoverOwnerMembership()).message, c.failure);

        EXPECT_EQ(asked("/api/me"), reads) << "pairing was completed";
        EXPECT_FALSE(other.trusted());
        EXPECT_FALSE(other.recoveringOwner());
        // A changed link announces both the start and the end of the mark. A disposed one clears
        // the mark too, as the check above shows, but sends no signal for it, so only the first
        // true is seen.
        EXPECT_EQ(seen, other.disposed() ? std::vector<bool>{true} : (std::vector<bool>{true, false}));
    }
}

// The receipt is saved after the finish: a link disposed or gone meanwhile completes nothing.
TEST_F(OwnerRecoveryLinkTest, ALinkDisposedOrGoneWhileTheReceiptIsSavedIsNotCompleted)
{
    const struct
    {
        const char *name;
        bool gone;
    } cases[] = {{"disposed", false}, {"gone", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        saveState(Json::object());
        restored = false;
        // Held by pointer so that a case can delete the link in the middle of its own recovery.
        auto other = std::make_unique<NetworkLink>(linkHostFor(controller), relay.baseUrl(), false, clock);
        signIn(*other);
        TamperingBroker tampering{broker.security()};
        // Armed by the finish: the next vault write is the receipt's.
        duringFinish = [&] {
            // The broker's reply is passed on unchanged; the hook serves only to act at the moment
            // the write is answered. It is armed in the finish because earlier vault writes would
            // otherwise set it off.
            tampering.tamper("vault.write", [&](const Json &reply) {
                // A link gone is deleted as it stands, so only its own pointer tells it went.
                if (c.gone)
                    other.reset();
                else if (other && !other->disposed())
                    other->dispose();
                return reply.dump();
            });
        };
        const int reads = asked("/api/me");

        // The link may be deleted while this call runs, so the recovery must look at whether it
        // still exists before it uses it again. Both cases end with the same text.
        EXPECT_EQ(thrownBy(other->recoverOwnerMembership()).message, QStringLiteral("Изменилась установка"));

        EXPECT_EQ(asked("/api/me"), reads) << "pairing was completed";
        // The relay did finish and the receipt did reach the vault. What is left out is the
        // completion alone, so the saved result stays available to a later link.
        EXPECT_TRUE(restored);
        EXPECT_EQ(other == nullptr, c.gone);
        EXPECT_EQ(state().value("owner_recovery_receipt", Json()).value("restored", false), true);
        // Both hooks refer to variables of this round, so they are taken away before those go out
        // of scope.
        duringFinish = nullptr;
        tampering.tamper(std::nullopt);
    }
}

TEST_F(OwnerRecoveryLinkTest, AFailedRecoveryPassesItsFailureOnAndClearsTheMark)
{
    // The relay answers the finish with a 503, which does not tell whether the finish took effect.
    owner.finishReply = [](const RelayRequest &) { return RelayReply::json({{"detail", "Сервер перегружен"}}, 503); };

    EXPECT_EQ(thrownBy(link.recoverOwnerMembership()).message, "Сервер перегружен");

    EXPECT_FALSE(link.recoveringOwner());
    // Exactly two signals: the mark goes up, and it comes down again although the run failed. Left
    // set, it would refuse the next run as busy.
    EXPECT_EQ(recoveringSeen, (std::vector<bool>{true, false}));
    EXPECT_EQ(asked("/api/me"), 0);
    // The next run asks only for the result of the finish that may have gone through.
    owner.resultReply = {{"phase", "pending"}};
    EXPECT_EQ(thrownBy(link.recoverOwnerMembership()).message, "Результат пока не известен. Проверьте тот же запрос позже.");
    // Still the one finish of the first run. The second run found the kept request and asked for
    // its result, so an uncertain finish is not sent twice.
    EXPECT_EQ(asked("/api/auth/owner-recovery/finish"), 1);
}

} // namespace
} // namespace brevanta::test
