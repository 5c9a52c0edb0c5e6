#pragma once

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/trust/device_vault.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/network_power_trust.h"
#include "app/trust/peer_signer.h"
#include "local_relay/relay_double.h"
#include "local_relay/relay_power_routes.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/paired_devices.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wake_simulation.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace brevanta::test {

template <typename T>
inline QString failed(QCoro::Task<T> task)
{
    return failureMessage([&task] { runTask(std::move(task)); });
}

struct Member
{
    std::string device;
    QString key;
    std::int64_t expires;
};

class NetworkPowerTrustTest : public ::testing::Test
{
protected:
    NetworkPowerTrustTest() { relay.authority().trustInThisProcess(); }
    ~NetworkPowerTrustTest() override { ProvisionedBroker::setServeProgram({}); }

    std::int64_t now() const { return clock.wallMs() / 1000; }

    // A membership of net1 signed by the owner's key, issued by dev1 now and valid for a day.
    Json packet(const std::vector<Member> &members, std::int64_t revision, std::int64_t issued = 0,
                std::int64_t lifetime = 86400, Json extraBodyKey = Json())
    {
        issued = issued ? issued : now();
        Json list = Json::array();
        for (const Member &member : members)
            list.push_back({{"device", member.device}, {"key", member.key}, {"expires", member.expires}});
        Json body{{"version", 1},       {"kind", "network-power-members"}, {"network", "net1"},
                  {"issuer", "dev1"},   {"revision", revision},            {"issued", issued},
                  {"expires", issued + lifetime}, {"members", list}};
        if (!extraBodyKey.is_null())
            body.update(extraBodyKey);
        return signedPacket(body);
    }

    Json signedPacket(const Json &body)
    {
        const QByteArray bytes = QByteArray::fromStdString(goJson(body));
        return Json{{"owner_key", owner.ownerKey()},
                    {"signed", {{"body", base64Encode(bytes)}, {"signature", base64Encode(ed25519Sign(owner.ownerSeed(), bytes))}}}};
    }

    // dev1 and dev2 with their broker keys, and a control "ctl", all until a day from now.
    std::vector<Member> members(std::int64_t controlExpires = 0)
    {
        const std::int64_t until = now() + 86400;
        return {{"ctl", controlKey, controlExpires ? controlExpires : until},
                {"dev1", owner.deviceKey(), until},
                {"dev2", second.deviceKey(), until}};
    }

    QString rootId() const { return resourceHash(base64Decode(owner.ownerKey())); }

    ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    // The brokers read the test's clock as the product's read the system's: a membership they
    // issue is never seconds ahead of the clock that checks it, however long they took to start.
    SimulatedBrokerFolder brokerTime{QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"), clock.wallMs()};
    RelayDouble relay{clock};
    RelayPowerMemberships memberships{relay};
    Computer owner{relay, clock, "dev1"};
    Computer second{relay, clock, "dev2", owner.ownerKey()};
    const QString controlKey = base64Encode(ed25519PublicKey(QByteArray(32, '\7')));
};

// The owner computer dev1 and the remote control ctl1 it paired.
class ControlPowerTrustTest : public NetworkPowerTrustTest
{
protected:
    ControlPowerTrustTest() { control.pairWith(owner); }

    Control control{relay, clock, QStringLiteral("ctl1")};
};

} // namespace brevanta::test
