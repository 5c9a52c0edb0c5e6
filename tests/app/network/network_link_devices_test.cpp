#include "tests/app/network/link_fixture.h"

#include "tests/support/app/scripted_broker.h"
#include "tests/support/files.h"

#include <filesystem>
#include <memory>

namespace brevanta::test {
namespace {

// A computer "d1" in network "n1" that knows devices "d2" (generation 4) and "d3" (none given).
class NetworkLinkDevicesTest : public LinkTest
{
protected:
    NetworkLinkDevicesTest()
    {
        link.setStateForTest({
            .token = QStringLiteral("token-0123456789abcdef"),
            .deviceId = QStringLiteral("d1"),
            .networkId = QStringLiteral("n1")
        });
        // Already trusted: a refresh does not switch the bridge on behind the test's back.
        link.setStateForTest({
            .trusted = true,
            .devices = JsonArray{{{"id", "d2"}, {"lifecycle_generation", 4}}, {{"id", "d3"}}}
        });
        std::filesystem::create_directories(data / "security-v1");
        // A policy in which this computer never enrolled a control: a restore has nothing to re-enrol.
        writeText(data / "security-v1" / "policy.json", R"({"device":"d1","networks":{"n1":{"grants":{}}}})");
        relay.route("POST", "/api/devices/*/*", [](const RelayRequest &) { return RelayReply::json({{"ok", true}}); });
        answer("GET", "/api/me", RelayReply::json({{"id", "d1"}, {"network_id", "n1"}, {"trusted", true}}));
        answer("GET", "/api/devices", RelayReply::json(Json::array({{{"id", "d2"}, {"platform", "linux"}}})));
        answer("GET", "/api/network/profile", RelayReply::notFound());
        answer("POST", "/api/auto-host/pulse", RelayReply::json(Json::object()));
    }

    std::unique_ptr<ScriptedBroker> broker;
};

TEST_F(NetworkLinkDevicesTest, BlockingAnotherDeviceRevokesItAtTheBrokerFirst)
{
    using Script = std::vector<std::optional<QByteArray>>;
    const QString notRevoked = QStringLiteral("Не удалось отозвать локальное разрешение. Действие не завершено");
    const struct
    {
        const char *name;
        QString device;
        // The broker's replies; none: no broker listens.
        std::optional<Script> script;
        bool brokerAsked;
        QString failure;
    } cases[] = {
        {"revoked", "d2", Script{R"({"allowed":true})" "\n"}, true, {}},
        {"never enrolled", "d2", Script{R"({"allowed":false,"code":"peer_not_enrolled"})" "\n"}, true, {}},
        {"refused", "d2", Script{R"({"allowed":false,"code":"policy_locked"})" "\n"}, true, notRevoked},
        {"hung up without a reply", "d2", Script{}, true, notRevoked},
        {"out of reach", "d2", std::nullopt, false, notRevoked},
        {"this device itself", "d1", Script{}, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier broker leaves the socket first.
        broker.reset();
        if (c.script)
            broker = std::make_unique<ScriptedBroker>(qpath(data / "security-v1"), *c.script);
        const QString path = QStringLiteral("/api/devices/%1/lifecycle").arg(c.device);
        const qsizetype sent = requestsTo(path).size();

        const Thrown thrown = thrownBy(link.deviceLifecycle(c.device, QStringLiteral("block")));

        EXPECT_EQ(thrown.message, c.failure);
        if (broker) {
            EXPECT_EQ(broker->connections(), c.brokerAsked ? 1 : 0);
        }
        if (c.brokerAsked) {
            EXPECT_EQ(broker->lines().at(0), R"({"op":"peer.revoke","network":"n1","peer":"d2"})");
        }
        EXPECT_EQ(requestsTo(path).size(), sent + (c.failure.isEmpty() ? 1 : 0));
    }
}

TEST_F(NetworkLinkDevicesTest, RestoringNamesTheGenerationItSaw)
{
    runTask(link.deviceLifecycle(QStringLiteral("d2"), QStringLiteral("unblock")));
    EXPECT_EQ(requestsTo("/api/devices/d2/lifecycle").last().json(), Json({{"action", "unblock"}, {"expected_generation", 4}}));

    // The refresh after it replaced the list: "d3" is gone and "d2" has no generation, which is
    // no generation 0 to name: the relay is not asked.
    EXPECT_EQ(thrownBy(link.deviceLifecycle(QStringLiteral("d3"), QStringLiteral("restore"))).message,
              "Сначала обновите список устройств");
    EXPECT_EQ(thrownBy(link.deviceLifecycle(QStringLiteral("d2"), QStringLiteral("restore"))).message,
              "Сервер не указал поколение устройства. Действие не выполнено");
    EXPECT_EQ(requestsTo("/api/devices/d2/lifecycle").size(), 1);

    EXPECT_EQ(thrownBy(link.deviceLifecycle(QStringLiteral("../d3"), QStringLiteral("disconnect"))).message,
              "Недопустимый идентификатор устройства");
    EXPECT_TRUE(requestsTo("/api/devices/d3/lifecycle").isEmpty());
}

TEST_F(NetworkLinkDevicesTest, ARestoreWhoseEnrolBroughtNoResponseIsNotSent)
{
    writeText(data / "security-v1" / "policy.json",
              R"({"device":"d1","networks":{"n1":{"grants":{"peer-d2":{"enabled":false}}}}})");
    const std::filesystem::path journal = std::filesystem::path(controller.directory.toStdString()) / "peer-restores" / "d2-4.json";
    std::filesystem::create_directories(journal.parent_path());
    writeText(journal, R"({"network":"n1","peer":"d2","generation":4,"packet":{"body":"e30=","mac":"AAAA"}})");
    broker = std::make_unique<ScriptedBroker>(qpath(data / "security-v1"),
                                              std::vector<std::optional<QByteArray>>{R"({"allowed":true})" "\n"});

    EXPECT_EQ(thrownBy(link.deviceLifecycle(QStringLiteral("d2"), QStringLiteral("restore"))).message,
              "Восстановление разрешения требует проверки владельцем");
    EXPECT_EQ(broker->connections(), 1);
    EXPECT_TRUE(requestsTo("/api/devices/d2/lifecycle").isEmpty());
}

TEST_F(NetworkLinkDevicesTest, AnAllowedEnrolWithoutItsResponsePacketApprovesNothing)
{
    link.setStateForTest({.signedIn = true});
    const QByteArray body = QByteArray(R"({"peer":"d2","target":"d1","network":"n1"})").toBase64();
    const Json item = {{"id", "p1"}, {"peer", "d2"}, {"packet", {{"body", body.toStdString()}, {"mac", "AAAA"}}}};
    answer("GET", "/api/security/pairings/pending", RelayReply::json({{"items", Json::array({item})}}));
    for (const QByteArray reply : {QByteArray(R"({"allowed":true})"), QByteArray(R"({"allowed":true,"pair":null})"),
                                   QByteArray(R"({"allowed":true,"pair":"packet"})")}) {
        SCOPED_TRACE(reply.toStdString());
        broker.reset();
        broker = std::make_unique<ScriptedBroker>(qpath(data / "security-v1"),
                                                  std::vector<std::optional<QByteArray>>{reply + "\n"});
        runTask(link.pollPairings());
        EXPECT_EQ(broker->connections(), 1);
        EXPECT_TRUE(requestsTo("/api/devices/d2/approve").isEmpty());
        EXPECT_TRUE(requestsTo("/api/security/pairings/p1/response").isEmpty());
    }
}

TEST_F(NetworkLinkDevicesTest, ApprovingAdmitsTheDeviceAndRefreshes)
{
    runTask(link.approve(QStringLiteral("d2")));

    ASSERT_EQ(requestsTo("/api/devices/d2/approve").size(), 1);
    EXPECT_EQ(requestsTo("/api/devices/d2/approve")[0].body, "{}");
    EXPECT_EQ(link.devices(), (JsonArray{{{"id", "d2"}, {"platform", "linux"}}}));
}

} // namespace
} // namespace brevanta::test
