#include "app/common/ed25519.h"
#include "app/common/json_members.h"
#include "tests/app/network/session_recovery_fixture.h"
#include "tests/app/trust/broker_reply_driver.h"

#include <QDateTime>
#include <QFile>

#include <chrono>

namespace brevanta::test {
namespace {

// A computer binding a fresh login of its own device to its broker's key, each time anew.
class SessionProofBrokerRepliesTest : public SessionRecoveryTest
{
protected:
    void bindAnew()
    {
        // The broker holds a session's context to its real clock: the test's one keeps up with it.
        const qint64 real = QDateTime::currentMSecsSinceEpoch();
        if (clock.wallMs() < real)
            clock.advance(std::chrono::milliseconds(real - clock.wallMs()));
        QFile::remove(recovery.journal());
        QFile::remove(recovery.completed());
        installations.logins[recoveryFreshToken] = {QStringLiteral("dev1")};
        adopt(loginFor("dev1"));
    }

    TamperingBroker tampering{broker.security()};
};

TEST_F(SessionProofBrokerRepliesTest, ALoginIsBoundOnlyWithTheProofTheBrokerSigned)
{
    driveBrokerOp(tampering, "session.proof", [&] { bindAnew(); }, [&](const Json &changed, const BrokerOutcome &outcome) {
        if (!outcome.done)
            return;
        EXPECT_TRUE(allows(changed) && changed.value("public_key", Json()) == brokerKey.toStdString());
        EXPECT_TRUE(installations.logins[recoveryFreshToken].bound);
    });
}

TEST_F(SessionProofBrokerRepliesTest, ALoginIsBoundOnlyToTheDeviceAndKeyTheBrokersStatusNames)
{
    driveBrokerOp(tampering, "status", [&] { bindAnew(); }, [&](const Json &changed, const BrokerOutcome &outcome) {
        // A key that is none starts no binding that later sign-ins would have to clear.
        if (!isPublicKeyText(jsonMemberText(changed, "device_key")))
            EXPECT_FALSE(QFile::exists(recovery.journal())) << "a binding begun for a key that is none";
        if (!outcome.done)
            return;
        EXPECT_EQ(jsonMemberAs<QString>(changed, "device_key"), brokerKey);
        EXPECT_EQ(jsonMemberAs<QString>(changed, "device"), QStringLiteral("dev1"));
        EXPECT_TRUE(installations.logins[recoveryFreshToken].bound);
    });
}

} // namespace
} // namespace brevanta::test
