#pragma once

#include "app/common/base64.h"
#include "app/common/json.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/trust/device_vault.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/network_power_trust.h"
#include "app/trust/peer_signer.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

namespace brevanta::test {

inline Json readJsonFile(const std::filesystem::path &path)
{
    QFile file(qpath(path));
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    return parseJson(bytes, bytes.size());
}

// The public half (standard base64) of a 64-byte private key of credentials.json.
inline QString publicHalf(const Json &privateKey)
{
    return base64Encode(base64Decode(privateKey.get<QString>()).right(32));
}

// A computer of network "net1" on the relay double, its broker serving and its link signed in
// and trusted.
struct Computer
{
    Computer(RelayDouble &relay, Clock &clock, const std::string &device, const QString &ownerKey = {})
        : broker(device)
        , controller(broker.profile("studio"), clock)
        , link(linkHostFor(controller), relay.baseUrl(), false, clock)
    {
        if (!ownerKey.isEmpty())
            adoptOwner(ownerKey);
        broker.serve();
        link.setStateForTest({
            .deviceId = QString::fromStdString(device),
            .networkId = QStringLiteral("net1"),
            .signedIn = true,
            .trusted = true
        });
    }

    Json credentials() const { return readJsonFile(broker.security() / "credentials.json"); }
    QString ownerKey() const { return publicHalf(credentials().at("owner")); }
    QString deviceKey() const { return publicHalf(credentials().at("device")); }
    QByteArray ownerSeed() const { return base64Decode(credentials().at("owner").get<QString>()).left(32); }
    QByteArray deviceSeed() const { return base64Decode(credentials().at("device").get<QString>()).left(32); }

    // Makes this computer a member of a network whose owner key it does not hold.
    void adoptOwner(const QString &ownerKey)
    {
        const QString path = qpath(broker.security() / "policy.json");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray policy = file.readAll();
        policy.replace(this->ownerKey().toUtf8(), ownerKey.toUtf8());
        file.seek(0);
        file.write(policy);
    }

    Json storedRecord()
    {
        return runTask(link.deviceVault().state()).value("power_membership_net1", Json());
    }

    ProvisionedBroker broker;
    test::ControllerHarness controller;
    NetworkLink link;
    NetworkPowerTrust &trust = link.powerTrust();
};

// A remote control of net1 signed in as `device`: a control-only link whose vault a broker of
// its own keeps.
struct Control
{
    Control(RelayDouble &relay, ManualClock &clock, const QString &device)
        : clock(clock)
        , controller(broker.profile("control"), clock)
        , link(linkHostFor(controller), relay.baseUrl(), true, clock)
    {
        broker.serve();
        link.setStateForTest({
            .deviceId = device,
            .networkId = QStringLiteral("net1"),
            .signedIn = true,
            .trusted = true
        });
    }

    // Pairs with `computer` as the pairing card and runtime do: the computer's invitation, this
    // control's pair request, the computer's enrolment and the owner-signed response adopted.
    void pairWith(Computer &computer)
    {
        const LinuxSecurityIngress inviter = computer.link.deviceVault().store().ingress();
        const Json invited = runTask(inviter.sessionCall(Json{{"op", "peer.invite"}, {"network", "net1"}}));
        PeerSigner signer(link.deviceVault(), clock);
        runTask(signer.acceptLink(invited.at("link").get<QString>()));
        const Json request = runTask(signer.request(*link.deviceId(), QStringLiteral("net1")));
        const Json enrolled = runTask(inviter.sessionCall(Json{{"op", "peer.enroll"}, {"pair", request}}));
        ASSERT_TRUE(LinuxSecurityIngress::allowed(enrolled)) << enrolled.dump();
        // The broker's grant starts at its real second, which the standing test clock may trail.
        clock.advance(std::chrono::milliseconds(std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch() - clock.wallMs())));
        runTask(signer.adopt(enrolled.at("pair")));
    }

    QString key() { return runTask(link.deviceVault().publicKey()); }
    Json storedRecord() { return runTask(link.deviceVault().state()).value("power_membership_net1", Json()); }

    ManualClock &clock;
    ProvisionedBroker broker;
    test::ControllerHarness controller;
    NetworkLink link;
    NetworkPowerTrust &trust = link.powerTrust();
};

} // namespace brevanta::test
