/*
 * Checks what the AMT form reports when the broker's reply to a save is changed on the way. The
 * fixture makes dev1 a mediator and fills in the form except for the password. driveRowOp then
 * gets two callbacks, one that saves and one that judges the model against the changed reply and
 * the outcome.
 */
#include "app/common/json_members.h"
#include "app/network/link_resources.h"
#include "app/studio/wake_pages/local_amt_settings_model.h"
#include "tests/app/trust/broker_reply_driver.h"
#include "tests/support/app/paired_devices.h"

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

const QString savedText = QStringLiteral("Подключение сохранено защищённо. Теперь с телефона нажмите «Проверить удалённый запуск». "
                                         "Физическое включение ещё не проверено.");

// Computer dev1, a wake mediator, saving the AMT connection of computer pc-2 through its broker.
class AmtBrokerRepliesTest : public ::testing::Test
{
protected:
    AmtBrokerRepliesTest()
    {
        relay.authority().trustInThisProcess();
        computer.link.setStateForTest({.devices = JsonArray{Json{{"id", "dev1"}, {"kind", "host"}, {"trusted", true}},
                                                            Json{{"id", "pc-2"}, {"kind", "host"}, {"trusted", true}}}});
        computer.link.notifyListeners();
        // Settings are read and saved whole, so the other stored keys survive the change of one.
        Json settings = runTask(deviceResources(computer.link).local().settings());
        settings["wake_mediator"] = true;
        runTask(deviceResources(computer.link).local().save(settings));
        model.choose(QStringLiteral("pc-2"));
        model.setEndpoint(QStringLiteral("https://127.0.0.1:16993/wsman"));
        // Sixty-four hexadecimal digits, the length the form asks of a certificate fingerprint.
        model.setFingerprint(QString(64, u'a'));
        model.setUser(QStringLiteral("admin"));
    }

    ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    RelayDouble relay{clock};
    Computer computer{relay, clock, "dev1"};
    // Members are built in the order they are declared, so this has to follow `computer`, whose
    // broker it draws on.
    TamperingBroker broker{computer.broker.security()};
    LocalAMTSettingsModel model{computer.link};
};

TEST_F(AmtBrokerRepliesTest, TheConnectionIsReportedSavedOnlyWhenTheBrokerSaysSo)
{
    // Keystead saves a connection only for a network whose wake it holds: the row stands in.
    driveRowOp(
        broker, "wake.amt.configure",
        [&] {
            // Typed anew for each run, because a save leaves the password empty.
            model.setPassword(QStringLiteral("P@ssw0rd!"));
            runTask(model.save());
            // The model reports failure as text and does not throw, so any message but the saved
            // one is turned into an exception for the driver.
            if (model.message() != savedText)
                throw Failure(model.message().value_or(QString()));
        },
        [&](const Json &changed, const BrokerOutcome &outcome) {
            EXPECT_FALSE(model.busy());
            EXPECT_EQ(model.password(), "");
            // The rule runs one way: a finished save needs an allowing reply with configured true,
            // while an unfinished one asks nothing of the reply.
            if (outcome.done)
                EXPECT_TRUE(allows(changed) && jsonMemberAs<bool>(changed, "configured") == true) << "reported saved";
        });
}

} // namespace
} // namespace brevanta::test
