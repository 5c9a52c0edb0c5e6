#pragma once

#include "tests/app/network/link_fixture.h"

#include "app/common/crypto.h"
#include "app/trust/linux_security_ingress.h"
#include "tests/support/app/scripted_broker.h"
#include "tests/support/app/snapshot_keys.h"
#include "tests/support/app/wait_until.h"

#include <QDir>

#include <functional>
#include <vector>

namespace brevanta::test {

inline const QString sessionToken = QStringLiteral("token-0123456789abcdef");

// A computer's link signed in as device "d1" of network "n1" on the double, whose bridge answers
// the token frame with "ready" unless a test says otherwise.
class NetworkLinkBridgeTest : public LinkTest
{
protected:
    NetworkLinkBridgeTest()
    {
        serveAccount(200);
        answer("POST", "/api/auto-host/pulse", RelayReply::json(Json::object()));
        link.setStateForTest({
            .token = sessionToken,
            .deviceId = QStringLiteral("d1"),
            .signedIn = true,
            .trusted = true
        });
        QObject::connect(&relay, &RelayDouble::bridgeConnected, &relay, [this](RelayBridge *bridge) {
            QObject::connect(bridge, &RelayBridge::textReceived, bridge, [this, bridge] {
                if (bridge->received().size() == 1 && onToken)
                    onToken(bridge);
            });
        });
    }

    // The relay's view of the device, or a failure with `status`.
    void serveAccount(int status)
    {
        answer("GET", "/api/me",
               status == 200 ? RelayReply::json({{"id", "d1"}, {"network_id", "n1"}, {"trusted", true}})
                             : RelayReply::json({{"detail", "Сервер недоступен"}}, status));
        answer("GET", "/api/devices", RelayReply::json(Json::array()));
        answer("GET", "/api/network/profile", RelayReply::notFound());
    }

    void bringUp()
    {
        runTask(link.enable());
        ASSERT_TRUE(link.connected()) << link.connectionStatus().toStdString();
    }

    // Moves the clock by one watchdog period and lets the pass it starts end.
    void tick()
    {
        clock.advance(NetworkLink::watchdogPeriod);
        ASSERT_TRUE(waitUntil([this] { return !link.recovering(); }));
    }

    RelayBridge *lastBridge() const { return relay.bridges().isEmpty() ? nullptr : relay.bridges().last(); }

    // The types of the frames the last bridge received after the token frame.
    QStringList frameTypes() const
    {
        QStringList types;
        for (qsizetype index = 1; index < lastBridge()->received().size(); ++index)
            types.append(QString::fromStdString(lastBridge()->receivedJson(index).value("type", "")));
        return types;
    }

    // Sends a marker frame and waits until it arrived: every frame sent before it has arrived too.
    void flushFrames(const char *marker)
    {
        link.send(Json{{"type", marker}});
        ASSERT_TRUE(waitUntil([&] { return frameTypes().contains(QLatin1String(marker)); }));
    }

    std::function<void(RelayBridge *)> onToken = [](RelayBridge *bridge) { bridge->send(Json{{"type", "ready"}}); };
};

} // namespace brevanta::test
