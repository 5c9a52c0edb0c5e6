#include "app/common/failures.h"
#include "app/host/kelvaro_controller.h"
#include "app/network/network_link.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/pairing_records.h"
#include "app/trust/pairing_runtime.h"
#include "app/trust/peer_signer.h"
#include "app/trust/security_intent.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/https_probe.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/relay_double.h"
#include "tests/support/app/relay_pairings.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <set>

namespace brevanta {
namespace {

using test::qpath;
using test::RelayReply;
using test::RelayRequest;
using test::runTask;

const QString network = QStringLiteral("net1");
const QString computerId = QStringLiteral("dev1");
const QString controlId = QStringLiteral("ctl1");

bool statusIn(const RelayFailure &failure, std::initializer_list<int> statuses)
{
    return std::set<int>(statuses).contains(failure.status());
}

// A computer (dev1 of net1, its own broker) and a remote control (its own broker for its vault,
// a control-only link signed in as ctl1) that meet through the relay double's pairing mailbox.
// The control's runtime gets the callbacks its link gives it; the test plays the computer's
// link with the computer's broker.
class PairingRoad : public ::testing::Test
{
protected:
    PairingRoad()
    {
        relay.authority().trustInThisProcess();
        computer.serve();
        controlSide.serve();
        link.token = QStringLiteral("control-token");
        link.deviceId = controlId;
        link.networkId = network;
        link.signedIn = true;
    }

    PeerSigner signer() { return PeerSigner(link.deviceVault()); }

    std::optional<PairingContext> pairingContext() const
    {
        if (!link.signedIn || !link.deviceId || !link.networkId)
            return std::nullopt;
        return PairingContext{link.base.toString(), *link.networkId, *link.deviceId};
    }

    QCoro::Task<Json> readStatus(QString id)
    {
        try {
            QCoro::Task<JsonObject> asking = link.call(QStringLiteral("/api/security/pairings/%1/result").arg(id));
            co_return Json(co_await std::move(asking));
        } catch (const RelayFailure &failure) {
            if (failure.status() == 404)
                co_return Json{{"phase", "missing"}};
            if (statusIn(failure, {401, 403, 410}))
                throw ValidationFailure(QStringLiteral("Подключение требует проверки"));
            throw;
        }
    }

    QCoro::Task<> submitRequest(Json pending, PairingContext context)
    {
        PeerSigner requester = signer();
        QCoro::Task<Json> requesting = requester.request(context.device, context.network);
        const Json packet = co_await std::move(requesting);
        if (pairingContext() != context)
            co_return;
        const QString path = QStringLiteral("/api/security/pairings/") + pending.at("id").get<QString>();
        try {
            QCoro::Task<JsonObject> posting = link.call(path, JsonObject{{"target", pending.at("target")}, {"packet", packet}});
            co_await std::move(posting);
        } catch (const RelayFailure &failure) {
            if (statusIn(failure, {401, 403, 404, 409, 410, 422}))
                throw PairingBlocked(QStringLiteral("Устройство с этим кодом не может подтвердить подключение"));
            throw;
        }
    }

    PairingCallbacks callbacks()
    {
        return PairingCallbacks{
            [this] { return pairingContext(); },
            [this] { return signer().pending(); },
            [this](QString id) { return readStatus(id); },
            [this](Json pending, PairingContext context) { return submitRequest(pending, context); },
            [this](Json packet) { return signer().adopt(packet); },
            [](PairingContext) -> QCoro::Task<> { co_return; },
            [this](QString id) { return signer().finishPending(id); },
            [] {},
        };
    }

    // The computer's pairing card: a fresh invitation of its broker.
    QString invite()
    {
        const Json reply = runTask(computerBroker.sessionCall(Json{{"op", "peer.invite"}, {"network", network}}));
        EXPECT_TRUE(LinuxSecurityIngress::allowed(reply)) << reply.dump();
        return reply.at("link").get<QString>();
    }

    // The computer's link: each pending request goes to its broker, and the answer back to the relay.
    int answerPendingRequests()
    {
        const QUrl base = relay.baseUrl();
        const test::ProbeReply listed = test::probe(base.resolved(QUrl(QStringLiteral("api/security/pairings/pending"))));
        int answered = 0;
        for (const Json &item : Json::parse(listed.body.toStdString()).at("items")) {
            const Json reply
                = runTask(computerBroker.sessionCall(Json{{"op", "peer.enroll"}, {"pair", item.at("packet")}}));
            EXPECT_TRUE(LinuxSecurityIngress::allowed(reply)) << reply.dump();
            const QUrl answer = base.resolved(
                QUrl(QStringLiteral("api/security/pairings/%1/response").arg(item.at("id").get<QString>())));
            const Json body{{"packet", reply.at("pair")}};
            EXPECT_EQ(test::probe(answer, "POST", QByteArray::fromStdString(body.dump())).status, 200);
            ++answered;
        }
        return answered;
    }

    void tick() { runTask(runtime.tick()); }

    Json controlState() { return runTask(link.deviceVault().state()); }

    test::ProvisionedBroker computer;
    test::ProvisionedBroker controlSide;
    LinuxSecurityIngress computerBroker{qpath(computer.security())};
    test::RelayDouble relay;
    test::RelayPairings pairings{relay};
    KelvaroController controller{controlSide.profile("control")};
    NetworkLink link{controller, relay.baseUrl(), true};
    PairingRuntime runtime{callbacks()};
};

TEST_F(PairingRoad, TheControlPairsThroughTheRelayAndTheComputerAdmitsItsCommandOnce)
{
    runTask(signer().acceptLink(invite()));
    tick();
    EXPECT_EQ(runtime.phase(), "waiting");
    ASSERT_EQ(pairings.pairings().size(), 1u);
    EXPECT_EQ(pairings.pairings().begin()->second.peer, controlId);

    EXPECT_EQ(answerPendingRequests(), 1);
    tick();
    EXPECT_EQ(runtime.phase(), "complete");
    const Json state = controlState();
    EXPECT_FALSE(state.contains("pair_pending"));
    const Json grant = decodeRecordBody(state.at("peer_grants").at("net1|dev1").at("grant"));
    EXPECT_EQ(grant.at("subject"), Json(controlId));

    const Json intent = securityIntent(Json{{"command_id", "cmd-000000000001"}, {"text", "Проверь сборку"}}, network,
                                       controlId, computerId);
    const QString envelope = QString::fromStdString(plainJson(runTask(signer().prepare(intent))));
    int runs = 0;
    const SecurityIngress::Action action = [&runs]() -> QCoro::Task<> {
        ++runs;
        co_return;
    };
    runTask(computerBroker.dispatch(intent, envelope, action));
    EXPECT_EQ(runs, 1);

    // The same signed command sent again through the relay is refused and never runs.
    try {
        runTask(computerBroker.dispatch(intent, envelope, action));
        ADD_FAILURE() << "a replayed command was admitted";
    } catch (const SecurityAdmissionFailure &failure) {
        EXPECT_FALSE(failure.uncertain());
    }
    EXPECT_EQ(runs, 1);
}

TEST_F(PairingRoad, AnAnswerWithATamperedMacIsNotAdopted)
{
    runTask(signer().acceptLink(invite()));
    tick();
    ASSERT_EQ(answerPendingRequests(), 1);
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/security/pairings/*/result"), [this](const RelayRequest &) {
        Json packet = *pairings.pairings().begin()->second.response;
        QByteArray mac = QByteArray::fromBase64(packet.at("mac").get<std::string>().c_str());
        mac[0] = char(mac[0] ^ 1);
        packet["mac"] = mac.toBase64().toStdString();
        return RelayReply::json({{"phase", "complete"}, {"packet", packet}});
    });
    tick();
    EXPECT_EQ(runtime.phase(), "review_required");
    EXPECT_FALSE(controlState().contains("peer_grants"));
    EXPECT_TRUE(controlState().contains("pair_pending"));
}

TEST_F(PairingRoad, RelayRefusalsStopThePairingAndOutagesRetry)
{
    const struct
    {
        const char *name;
        int resultStatus;
        int submitStatus;
        QString phase;
    } cases[] = {
        {"a result gone", 410, 0, "review_required"},
        {"a submission forbidden", 404, 403, "blocked"},
        {"a relay failing", 502, 0, "retrying"},
    };
    runTask(signer().acceptLink(invite()));
    const auto answering = [](int status) {
        return [status](const RelayRequest &) { return RelayReply::json({{"detail", "refused"}}, status); };
    };
    for (const auto &testCase : cases) {
        relay.route(QStringLiteral("GET"), QStringLiteral("/api/security/pairings/*/result"), answering(testCase.resultStatus));
        if (testCase.submitStatus != 0)
            relay.route(QStringLiteral("POST"), QStringLiteral("/api/security/pairings/*"), answering(testCase.submitStatus));
        tick();
        EXPECT_EQ(runtime.phase(), testCase.phase) << testCase.name;
    }
    EXPECT_TRUE(pairings.pairings().empty());
}

} // namespace
} // namespace brevanta
