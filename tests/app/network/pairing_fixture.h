#pragma once

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/network/network_link.h"
#include "app/trust/linux_security_ingress.h"
#include "tests/app/network/remembered_fixture.h"
#include "tests/support/app/controller_harness.h"

namespace brevanta::test {

// Signs `link` in as the trusted device "ctl1" of network "net1".
inline void signInForPairing(NetworkLink &link)
{
    link.setStateForTest({
        .token = QStringLiteral("token-abcdefghijklmnopqrst"),
        .deviceId = QStringLiteral("ctl1"),
        .networkId = QStringLiteral("net1"),
        .signedIn = true,
        .trusted = true
    });
}

// A computer with its real broker answering the pair requests the relay holds for it.
class ComputerPairingTest : public RememberedFixture
{
protected:
    ComputerPairingTest()
    {
        signInForPairing(link);
        link.setStateForTest({.deviceId = QStringLiteral("dev1")});
        relay.route("GET", "/api/security/pairings/pending",
                    [this](const RelayRequest &) { return RelayReply::json(Json{{"items", items}}); });
        relay.route("POST", "/api/devices/*/approve", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
        relay.route("POST", "/api/security/pairings/*/response",
                    [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    }

    // A pair request of `peer` for an invitation of the broker, its packet authenticated with
    // the invitation's secret unless `forged`.
    Json pairItem(const QString &peer, const char *network, const char *target, bool forged = false)
    {
        const LinuxSecurityIngress ingress(QString::fromStdString(broker.security().string()));
        const Json invited = runTask(ingress.sessionCall(Json{{"op", "peer.invite"}, {"network", "net1"}}));
        const QString link = QString::fromStdString(invited.at("link"));
        const Json invitation = Json::parse(base64UrlDecode(link.mid(link.indexOf("data=") + 5)).toStdString());
        const Json request{{"version", 1},
                           {"kind", "pair-request"},
                           {"invitation", invitation.at("id")},
                           {"network", network},
                           {"target", target},
                           {"peer", peer},
                           {"public_key", base64Encode(ed25519PublicKey(randomBytes(32))).toStdString()}};
        const QString body = base64Encode(QByteArray::fromStdString(goJson(request)));
        const QByteArray secret = forged ? randomBytes(32) : base64Decode(QString::fromStdString(invitation.at("secret")));
        const Json packet{{"body", body}, {"mac", base64Encode(hmacSha256(secret, body.toUtf8()))}};
        return Json{{"id", invitation.at("id")}, {"peer", peer}, {"packet", packet}};
    }

    QStringList asked(const QString &method) const
    {
        QStringList paths;
        for (const RelayRequest &request : relay.requests()) {
            if (request.method == method)
                paths.append(request.path.mid(QStringLiteral("/kelvaro").size()));
        }
        return paths;
    }

    Json items = Json::array();
    ControllerHarness controller{profile, clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
};

} // namespace brevanta::test
