#include "tests/app/network/pairing_fixture.h"

#include "app/common/private_files.h"
#include "tests/app/network/remembered_control_fixture.h"

#include <QFile>

#include <sys/stat.h>

namespace brevanta {
namespace {

using test::ComputerPairingTest;
using test::RelayReply;
using test::RelayRequest;
using test::runTask;

TEST_F(ComputerPairingTest, ARequestThatIsNotForThisComputersNetworkOrNamesAnotherPeerIsNotEnrolled)
{
    const struct
    {
        const char *name;
        QString linkNetwork;
        QString itemPeer;
        bool answered;
    } cases[] = {
        {"the link in another network", QStringLiteral("net2"), QStringLiteral("ctl9"), false},
        {"the item naming another peer", QStringLiteral("net1"), QStringLiteral("ctl8"), false},
        // The same request where everything agrees: the broker takes it, so the checks are what stop the others.
        {"all agreeing", QStringLiteral("net1"), QStringLiteral("ctl9"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json item = pairItem("ctl9", "net1", "dev1");
        item["peer"] = c.itemPeer.toStdString();
        items = Json::array({item});
        link.setStateForTest({.networkId = c.linkNetwork});
        const qsizetype posted = asked("POST").size();
        runTask(link.pollPairings());
        EXPECT_EQ(asked("POST").size() - posted, c.answered ? 2 : 0);
        EXPECT_FALSE(link.pollingPairings());
    }
}

using CompletingControlPairingTest = test::RememberedControlTest;

TEST_F(CompletingControlPairingTest, AControlTheRelayNowTrustsBecomesARememberedSessionAndPointsItsFileAtIt)
{
    runTask(control.completePairing());

    EXPECT_EQ(askedMe(), 2) << "the refresh's, then the one the binding names";
    EXPECT_EQ(endpointsAsked(), (QStringList{"bind/begin", "finish", "ack"}));
    const QList<RelayRequest> begins = relay.requestsTo("/api/auth/remembered/bind/begin");
    ASSERT_EQ(begins.size(), 1);
    const RelayRequest &begin = begins.first();
    EXPECT_EQ(begin.header("Authorization"), "Bearer token-abcdefghijklmnopqrst");
    EXPECT_EQ(begin.json().at("device_id"), "dev1");
    EXPECT_TRUE(control.rememberedSignIn());
    EXPECT_EQ(control.token(), QStringLiteral("token-1-abcdefghijklmnop"));
    EXPECT_FALSE(control.completingPairing());

    QFile file(pointer());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(Json::parse(file.readAll().toStdString()),
              (Json{{"base", relay.baseUrl().toString()}, {"token", "token-1-abcdefghijklmnop"}, {"device_id", "dev1"},
                    {"username", "anna"}, {"remembered", true}}));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(pointer()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(CompletingControlPairingTest, AControlTheRelayDoesNotTrustYetOnlyRefreshes)
{
    trusted = false;
    runTask(control.completePairing());

    EXPECT_EQ(askedMe(), 1);
    EXPECT_TRUE(endpointsAsked().isEmpty());
    EXPECT_FALSE(control.rememberedSignIn());
    EXPECT_FALSE(pathExists(pointer()));
    EXPECT_FALSE(control.completingPairing());
}

} // namespace
} // namespace brevanta
