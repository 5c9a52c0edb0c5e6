/*
 * Pairs a control with a computer by HTTP requests to a relay double, then hands a signed command
 * to the computer's broker. A test stores the broker's invitation link in the control's vault;
 * each tick of the runtime reads that pending record, asks the relay for the result and submits
 * the request or adopts the answer. Between two ticks answerPendingRequests plays the computer, so
 * it must run after the tick that submits and before the one that adopts. The other tests alter
 * the relay's replies and check the phase the runtime ends in and what is left in the vault or the
 * mailbox.
 */
#include "app/common/failures.h"
#include "app/common/http_exchange.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/pairing_records.h"
#include "app/trust/pairing_runtime.h"
#include "app/trust/peer_signer.h"
#include "app/trust/security_intent.h"
#include "local_relay/relay_devices.h"
#include "local_relay/relay_double.h"
#include "local_relay/relay_pairings.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/https_probe.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <set>

namespace brevanta {
namespace {

using test::qpath;
using test::RelayReply;
using test::RelayRequest;
using test::runTask;

// The first test spells these ids out again in the grant key "net1|dev1", so a changed id needs
// that text changed too.
const QString network = QStringLiteral("net1");
const QString computerId = QStringLiteral("dev1");
const QString controlId = QStringLiteral("ctl1");

bool statusIn(const RelayFailure &failure, std::initializer_list<int> statuses)
{
    return std::set<int>(statuses).contains(failure.status());
}

// One request to the relay as the control's link sends it: GET without a body, POST with one; a
// status of 300 or more fails with a RelayFailure carrying the relay's detail.
QCoro::Task<Json> relayCall(QUrl base, QString path, std::optional<Json> body = std::nullopt)
{
    using namespace std::chrono_literals;
    // The leading slash is cut off because a path starting with one would replace the whole path
    // of the base URL when resolved, while "api/..." is put after the base's last slash.
    QNetworkRequest request = HttpExchange::request(base.resolved(QUrl(path.mid(1))));
    request.setRawHeader("Authorization", "Bearer control-token");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::optional<QByteArray> payload;
    if (body)
        payload = QByteArray::fromStdString(plainJson(*body));
    HttpExchange http(Clock::system(), request, body ? "POST" : "GET", payload);
    co_await http.sent(20s);
    co_await http.head(20s);
    const QByteArray bytes = co_await http.body(20s, 1 << 20);
    // The body is parsed before the status is looked at, since a refusal carries its reason in the
    // same JSON; a refusal without "detail" gives a failure with an empty text.
    Json reply = parseJson(bytes, std::size_t(bytes.size()));
    if (http.status() >= 300)
        throw RelayFailure(http.status(), QString::fromStdString(reply.value("detail", std::string())));
    co_return reply;
}

// A computer (dev1 of net1, its own broker) and a remote control signed in as ctl1 (its own
// broker for its vault) that meet through the relay double's pairing mailbox. The control's
// runtime gets the callbacks its link gives it; the test plays the computer's link with the
// computer's broker.
class PairingRoad : public ::testing::Test
{
protected:
    PairingRoad()
    {
        relay.authority().trustInThisProcess();
        computer.serve();
        controlSide.serve();
        devices.add(computerId, QStringLiteral("Рабочий компьютер"), true);
        devices.add(controlId, QStringLiteral("Пульт"), false);
    }

    PeerSigner signer() { return PeerSigner(vault); }

    std::optional<PairingContext> pairingContext() const
    {
        // Built anew at each call from the relay's URL and the fixed ids, so it always holds a
        // value: no test here plays a control that signs out.
        return PairingContext{relay.baseUrl().toString(), network, controlId};
    }

    QCoro::Task<Json> readStatus(QString id)
    {
        try {
            QCoro::Task<Json> asking = relayCall(relay.baseUrl(), QStringLiteral("/api/security/pairings/%1/result").arg(id));
            co_return co_await std::move(asking);
        } catch (const RelayFailure &failure) {
            // An invitation the relay does not know yet is the normal start: "missing" makes the
            // runtime call submitRequest and then read the status again within the same tick.
            if (failure.status() == 404)
                co_return Json{{"phase", "missing"}};
            // A ValidationFailure ends in "review_required". Other statuses, such as 502, are
            // thrown on as they came and end in "retrying".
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
        // Signing can suspend this coroutine, so the context is read again before anything is
        // sent: a request signed for one device and network must not go out once the control has
        // moved to another.
        if (pairingContext() != context)
            co_return;
        const QString path = QStringLiteral("/api/security/pairings/") + pending.at("id").get<QString>();
        try {
            QCoro::Task<Json> posting
                = relayCall(relay.baseUrl(), path, Json{{"target", pending.at("target")}, {"packet", packet}});
            co_await std::move(posting);
        } catch (const RelayFailure &failure) {
            // The list is longer than the one in readStatus: 404, 409 and 422 are lasting refusals
            // for a submission, and 404 no longer means "missing". PairingBlocked shows as
            // "blocked" instead of "review_required".
            if (statusIn(failure, {401, 403, 404, 409, 410, 422}))
                throw PairingBlocked(QStringLiteral("Устройство с этим кодом не может подтвердить подключение"));
            throw;
        }
    }

    PairingCallbacks callbacks()
    {
        // The callbacks are matched by position, so their order must stay that of
        // PairingCallbacks. Each call makes its own signer, and the record that acceptLink stores
        // reaches the later calls through the shared vault. Applying the context and showing a
        // phase do nothing here.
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

    // The computer's link: each pending request goes to its broker; the relay is told to admit the
    // control and given the broker's answer.
    int answerPendingRequests()
    {
        const QUrl base = relay.baseUrl();
        const test::ProbeReply listed = test::probe(base.resolved(QUrl(QStringLiteral("api/security/pairings/pending"))));
        int answered = 0;
        const Json pending = Json::parse(listed.body.toStdString());
        for (const Json &item : pending.at("items")) {
            // The broker gets the control's packet exactly as the relay held it, and the answer it
            // returns in "pair" goes back to the relay unopened.
            const Json reply
                = runTask(computerBroker.sessionCall(Json{{"op", "peer.enroll"}, {"pair", item.at("packet")}}));
            EXPECT_TRUE(LinuxSecurityIngress::allowed(reply)) << reply.dump();
            // The device is approved before the answer is posted, so by the time the control can
            // read "complete" the relay already admits it.
            const QUrl approval = base.resolved(
                QUrl(QStringLiteral("api/devices/%1/approve").arg(item.at("peer").get<QString>())));
            EXPECT_EQ(test::probe(approval, "POST", "{}").status, 200);
            const QUrl answer = base.resolved(
                QUrl(QStringLiteral("api/security/pairings/%1/response").arg(item.at("id").get<QString>())));
            const Json body{{"packet", reply.at("pair")}};
            EXPECT_EQ(test::probe(answer, "POST", QByteArray::fromStdString(body.dump())).status, 200);
            ++answered;
        }
        return answered;
    }

    void tick() { runTask(runtime.tick()); }

    Json controlState() { return runTask(vault.state()); }

    // Members are built in this order and destroyed in reverse: the vault needs the relay's URL,
    // the ingress needs the computer's broker, and the runtime comes last because its callbacks
    // reach nearly all the others.
    test::ProvisionedBroker computer;
    test::ProvisionedBroker controlSide;
    LinuxSecurityIngress computerBroker{qpath(computer.security())};
    test::RelayDouble relay;
    test::RelayPairings pairings{relay};
    test::RelayDevices devices{relay};
    DeviceVault vault{controlSide.profile("control"), relay.baseUrl().toString(), false};
    PairingRuntime runtime{callbacks()};
};

TEST_F(PairingRoad, TheControlPairsThroughTheRelayAndTheComputerAdmitsItsCommandOnce)
{
    runTask(signer().acceptLink(invite()));
    // One tick covers three exchanges: the status is 404, the request is posted, and the second
    // status read finds it pending, hence "waiting" with one pairing in the mailbox.
    tick();
    EXPECT_EQ(runtime.phase(), "waiting");
    ASSERT_EQ(pairings.pairings().size(), 1u);
    EXPECT_EQ(pairings.pairings().begin()->second.peer, controlId);

    EXPECT_EQ(answerPendingRequests(), 1);
    EXPECT_EQ(devices.device(controlId).at("trusted"), true);
    tick();
    EXPECT_EQ(runtime.phase(), "complete");
    const Json state = controlState();
    // Finishing removes the pending record only after the grant has been adopted, so the vault now
    // holds the grant and no open pairing.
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
    // The broker admits the command by the grant just adopted: the envelope is signed from the
    // control's vault, and the action runs only if the signature and grant are accepted.
    runTask(computerBroker.dispatch(intent, envelope, action));
    EXPECT_EQ(runs, 1);

    // The same signed command sent again through the relay is refused and never runs.
    try {
        runTask(computerBroker.dispatch(intent, envelope, action));
        ADD_FAILURE() << "a replayed command was admitted";
    } catch (const SecurityAdmissionFailure &failure) {
        // The refusal must be a definite one: an uncertain failure would leave open whether the
        // action had run.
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
        // Flipping the lowest bit of the first byte keeps the MAC's length and its base64 form
        // valid, for example 0x40 becomes 0x41, so only the comparison of the MAC can refuse the
        // packet.
        mac[0] = char(mac[0] ^ 1);
        packet["mac"] = mac.toBase64().toStdString();
        return RelayReply::json({{"phase", "complete"}, {"packet", packet}});
    });
    tick();
    EXPECT_EQ(runtime.phase(), "review_required");
    EXPECT_FALSE(controlState().contains("peer_grants"));
    // The pending record outlives the refusal, so the invitation is not lost to a bad answer.
    EXPECT_TRUE(controlState().contains("pair_pending"));
}

TEST_F(PairingRoad, RelayRefusalsStopThePairingAndOutagesRetry)
{
    const struct
    {
        const char *name;
        int resultStatus;
        // Zero means that the case ends at the status read and needs no POST route.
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
        // All cases share one runtime and one pending record, and the routes stay in place between
        // them. The 403 route left by the second case does not touch the third, whose 502 stops
        // the tick before a submission.
        relay.route(QStringLiteral("GET"), QStringLiteral("/api/security/pairings/*/result"), answering(testCase.resultStatus));
        if (testCase.submitStatus != 0)
            relay.route(QStringLiteral("POST"), QStringLiteral("/api/security/pairings/*"), answering(testCase.submitStatus));
        tick();
        EXPECT_EQ(runtime.phase(), testCase.phase) << testCase.name;
    }
    // The mailbox stays empty because two cases never submit and the second is answered by the
    // route in place of the mailbox.
    EXPECT_TRUE(pairings.pairings().empty());
}

} // namespace
} // namespace brevanta
