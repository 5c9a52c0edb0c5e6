/*
 * Checks the card that offers a signed-in but untrusted computer to connect again. Building the
 * model starts a status check at the relay; the reply decides whether recovery is offered and
 * which explanation is shown, and a failed check only adds a message. Recovery then asks for
 * confirmation through one callback and runs through another, both supplied by the fixture. The
 * fixture's fields steer the relay's reply and the callbacks, so a test sets them before the step
 * that reads them.
 */
#include "app/trust/owner_recovery_card_model.h"

#include "tests/app/network/link_fixture.h"
#include "tests/support/app/wait_until.h"

#include <memory>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// Shown when the reply is an error or speaks of another device; it assures the user that the saved
// sign-in is kept.
const QString checkFailed = QStringLiteral("Не удалось проверить восстановление. Сохранённый вход не удалён.");
// The explanation for as long as no usable status has been received.
const QString waiting = QStringLiteral(
    "Проверяем, можно ли безопасно подключить эту установку заново. Восстановление старых криптографических ключей "
    "выполняется отдельно.");

Json status(const char *device, bool eligible, const char *reason = "")
{
    return Json{{"device", device}, {"network", "n1"}, {"scope", "self-directory-membership"}, {"inherits_native_grants", false},
                {"eligible", eligible}, {"reason", reason}};
}

// A signed-in computer "d1" of "n1" that its network does not trust yet.
class OwnerRecoveryCardTest : public LinkTest
{
protected:
    OwnerRecoveryCardTest()
    {
        // Signed in but not marked trusted: this is the state in which the card appears.
        link.setStateForTest({
            .token = QStringLiteral("token-0123456789abcdef"),
            .deviceId = QStringLiteral("d1"),
            .networkId = QStringLiteral("n1"),
            .signedIn = true
        });
        // The handler reads statusReply when a request arrives, so a test can change the reply
        // after the card was built.
        relay.route("GET", "/api/auth/owner-recovery/status", [this](const RelayRequest &) { return statusReply; });
    }

    std::unique_ptr<OwnerRecoveryCardModel> card()
    {
        auto made = std::make_unique<OwnerRecoveryCardModel>(
            link,
            [this]() -> QCoro::Task<bool> { co_return confirmed; },
            [this]() -> QCoro::Task<> {
                // Counted before the failure is thrown, so a failed attempt counts as a run too.
                ++recoveries;
                if (!recoveryFailure.isEmpty())
                    throw Failure(recoveryFailure);
                co_return;
            });
        // The constructor has already started a check; waiting for its end lets tests look at a
        // settled card.
        EXPECT_TRUE(waitUntil([&made] { return !made->busy(); }));
        return made;
    }

    RelayReply statusReply = RelayReply::json(status("d1", true));
    bool confirmed = true;
    int recoveries = 0;
    QString recoveryFailure;
};

TEST_F(OwnerRecoveryCardTest, TheStatusDecidesWhatTheCardOffers)
{
    // The reply for d2 says eligible, yet it is handled like a relay failure: a status counts only
    // when it names this device.
    const struct
    {
        const char *name;
        RelayReply reply;
        bool offers;
        QString explanation;
        std::optional<QString> message;
    } cases[] = {
        {"eligible", RelayReply::json(status("d1", true)), true,
         "Старые доверенные входы истекли. Можно снова подключить это устройство без удаления сети.", std::nullopt},
        {"a trusted device exists", RelayReply::json(status("d1", false, "use_existing_trusted_device")), false,
         "В сети уже есть подтверждённое устройство. Используйте его для добавления этого телефона или компьютера.",
         std::nullopt},
        {"another device", RelayReply::json(status("d2", true)), false, waiting, checkFailed},
        {"relay failure", RelayReply::json({{"detail", "boom"}}, 500), false, waiting, checkFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        statusReply = c.reply;
        // A new card for each case, because a card keeps its last good status and would carry it
        // into the next case.
        const auto model = card();
        EXPECT_TRUE(model->visible());
        EXPECT_EQ(model->offersRecovery(), c.offers);
        EXPECT_EQ(model->explanation(), c.explanation);
        EXPECT_EQ(model->message(), c.message);
    }

    // A later failed check keeps the status it had.
    statusReply = RelayReply::json(status("d1", true));
    const auto model = card();
    // This reply is for another device and also says not eligible. If it were taken by mistake,
    // the offer would vanish, so the check below can tell the difference.
    statusReply = RelayReply::json(status("d2", false));
    runTask(model->check());
    EXPECT_TRUE(model->offersRecovery());
    EXPECT_EQ(model->message(), checkFailed);
}

TEST_F(OwnerRecoveryCardTest, ASecondCheckWhileOneRunsIsIgnored)
{
    // The delay runs on the test clock, so the reply stays away until the clock is advanced.
    statusReply.delay = 1s;
    OwnerRecoveryCardModel model(link, [] () -> QCoro::Task<bool> { co_return true; }, []() -> QCoro::Task<> { co_return; });
    // Wait until the first request is out; only then is the second check certain to meet a running
    // one.
    ASSERT_TRUE(waitUntil([this] { return requestsTo("/api/auth/owner-recovery/status").size() == 1; }));
    EXPECT_TRUE(model.busy());

    // This must return at once. If it waited for the first check it would hang, since the clock
    // moves only afterwards.
    runTask(model.check());
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&model] { return !model.busy(); }));

    EXPECT_EQ(requestsTo("/api/auth/owner-recovery/status").size(), 1);
    EXPECT_TRUE(model.offersRecovery());
}

TEST_F(OwnerRecoveryCardTest, RecoveryRunsOnlyAfterTheUserConfirms)
{
    const auto model = card();

    confirmed = false;
    // Declining is no error: nothing runs and no message appears.
    runTask(model->recover());
    EXPECT_EQ(recoveries, 0);
    EXPECT_EQ(model->message(), std::nullopt);

    confirmed = true;
    recoveryFailure = QStringLiteral("Результат пока не известен. Проверьте тот же запрос позже.");
    // The callback's own text is not shown; the card replaces it with a message that the data is
    // kept and the same request will be used again.
    runTask(model->recover());
    EXPECT_EQ(model->message(), "Восстановление не подтверждено. Данные сохранены; повторная проверка использует тот же запрос.");

    recoveryFailure.clear();
    runTask(model->recover());
    // The declined attempt is not counted, while the failed and the successful one are.
    EXPECT_EQ(recoveries, 2);
    EXPECT_EQ(model->message(), "Подключение восстановлено. Остальные устройства добавляйте через «Моя сеть».");
    EXPECT_FALSE(model->busy());
}

TEST_F(OwnerRecoveryCardTest, ATrustedLinkShowsNoCardAndReadsNothing)
{
    link.setStateForTest({.trusted = true});
    OwnerRecoveryCardModel model(link, [] () -> QCoro::Task<bool> { co_return true; }, []() -> QCoro::Task<> { co_return; });
    EXPECT_FALSE(model.visible());
    // An untrusted card would have sent its status request from the constructor; a trusted link
    // must cause no traffic.
    EXPECT_TRUE(relay.requests().isEmpty());
}

} // namespace
} // namespace brevanta::test
