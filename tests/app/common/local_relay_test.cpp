#include "local_relay/fake_model_server.h"
#include "local_relay/relay_world.h"
#include "tests/support/app/app_relay_paths.h"
#include "tests/support/app/https_probe.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_scale.h"

#include "app/common/aes_gcm.h"
#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/common/tls_trust.h"
#include "local_relay/relay_usage_routes.h"

#include <QFile>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslSocket>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace brevanta::test {
namespace {

// The relay of tools/local-relay, as its program sets it up.
struct LocalRelay
{
    LocalRelay()
    {
        relay.setRecording(false);
        world.openAccounts([](const QString &) { return QString(); });
    }

    RelayDouble relay;
    RelayWorld world{relay};
};

// Starts the program on `broker` and returns what it said on its first lines, by their first word.
QMap<QString, QString> startLocalRelay(QProcess &services, const TempDir &broker, const QStringList &options)
{
    services.start(QStringLiteral(BREVANTA_LOCAL_RELAY), QStringList{QString::fromStdString(broker.path().string())} + options);
    QMap<QString, QString> said;
    if (!services.waitForStarted())
        return said;
    const QString last = options.contains(QStringLiteral("--fake-model")) ? QStringLiteral("model") : QStringLiteral("authority");
    const bool told = waitUntil([&] {
        while (services.canReadLine()) {
            const QString line = QString::fromUtf8(services.readLine()).trimmed();
            said.insert(line.section(u' ', 0, 0), line.section(u' ', 1));
        }
        return said.contains(last);
    });
    EXPECT_TRUE(told) << "the relay told " << last.toStdString();
    return said;
}

// Starts the program and trusts the authority it made; its base, or an empty one when it told none.
QUrl startTrustedRelay(QProcess &services, const TempDir &broker, const QStringList &options = {})
{
    const QMap<QString, QString> said = startLocalRelay(services, broker, options);
    if (!said.contains("authority"))
        return {};
    addDefaultTrustAnchors(QSslCertificate::fromPath(said.value("authority")));
    return QUrl(said.value("relay"));
}

void stopLocalRelay(QProcess &services)
{
    services.closeWriteChannel();
    EXPECT_TRUE(waitUntil([&] { return services.state() == QProcess::NotRunning; }));
}

// A relay path the reading of the sources cannot resolve (its method unknown, or only its start
// seen), as it reads it in `file`, with the routes a person reading that code found it reaches;
// none when it builds no request of its own.
struct HandRead
{
    QString file;
    QString path;
    QList<std::pair<QString, QString>> routes;
};

QString shownPath(const AppRelayPath &path)
{
    return path.pattern + (path.open ? QStringLiteral("/…") : QString());
}

// What `answers` leaves unanswered of `paths`, a line each: a resolved path without its route, an
// unresolved one that is not listed by hand, a listed route without its route, and a listing that
// matches nothing read.
QStringList unansweredPaths(const std::vector<AppRelayPath> &paths, const std::function<bool(const QString &, const QString &)> &answers,
                            const std::vector<HandRead> &listed)
{
    QStringList unanswered;
    std::vector<bool> listingUsed(listed.size(), false);
    for (const AppRelayPath &path : paths) {
        const QString file = path.where.section(u':', 0, 0);
        if (!path.method.isEmpty() && !path.open) {
            if (!answers(path.method, path.pattern))
                unanswered.append(QStringLiteral("no route for %1 %2 (%3)").arg(path.method, path.pattern, path.where));
            continue;
        }
        const auto hand = std::find_if(listed.begin(), listed.end(),
                                       [&](const HandRead &entry) { return entry.file == file && entry.path == shownPath(path); });
        if (hand == listed.end()) {
            unanswered.append(QStringLiteral("cannot read %1 %2 (%3): list it by hand with its routes")
                                  .arg(path.method.isEmpty() ? QStringLiteral("?") : path.method, shownPath(path), path.where));
            continue;
        }
        listingUsed[std::size_t(hand - listed.begin())] = true;
        for (const auto &[method, route] : hand->routes) {
            if (!answers(method, route))
                unanswered.append(QStringLiteral("no route for %1 %2 (listed for %3)").arg(method, route, path.where));
        }
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (!listingUsed[i])
            unanswered.append(QStringLiteral("listed by hand but not read: %1 in %2").arg(listed[i].path, listed[i].file));
    }
    return unanswered;
}

// The paths the reading cannot resolve in the application's sources.
const std::vector<HandRead> &handReadAppPaths()
{
    static const std::vector<HandRead> listed{
        // Helpers that build a path their callers send.
        {"network/identity_login.cpp", "/api/auth/flows/*/*",
         {{"POST", "/api/auth/flows/*/result"}, {"POST", "/api/auth/flows/*/ack"}, {"POST", "/api/auth/flows/*/cancel"}}},
        {"network/remembered_session.cpp", "/api/auth/remembered/*/begin", {{"POST", "/api/auth/remembered/*/begin"}}},
        {"studio/remote_control/phone_controls_actions.cpp", "/api/commands", {{"POST", "/api/commands"}}},
        {"studio/remote_control/phone_controls_actions.cpp", "/api/conversations/*/commands", {{"POST", "/api/conversations/*/commands"}}},
        {"network/network_link_history.cpp", "/api/conversations/*", {{"GET", "/api/conversations/*"}}},
        {"control/conversation_scrollback.cpp", "/api/conversations/*/messages", {{"GET", "/api/conversations/*/messages"}}},
        {"trust/network_power_trust.cpp", "/api/power-membership/*", {{"POST", "/api/power-membership/*"}, {"GET", "/api/power-membership/*"}}},
        {"usage/usage_accounting_sync.cpp", "/api/usage/receipt/*", {{"GET", "/api/usage/receipt/*"}}},
        {"usage/usage_store.cpp", "/api/usage/report", {{"GET", "/api/usage/report"}}},
        // A path chosen by a condition, then filled in at the call.
        {"resources/file_exchange.cpp", "/api/files/shared/*/receipt", {{"POST", "/api/files/shared/*/receipt"}}},
        {"resources/file_exchange.cpp", "/api/transfers/*/receipt", {{"POST", "/api/transfers/*/receipt"}}},
        // Requests made outside the relay calls: the streamed upload and download, the update check.
        {"resources/file_exchange.cpp", "/api/transfers/*/content", {{"PUT", "/api/transfers/*/content"}, {"GET", "/api/transfers/*/content"}}},
        {"studio/updates/desktop_update_service.cpp", "/api/desktop-updates/linux/*/latest.json",
         {{"GET", "/api/desktop-updates/linux/*/latest.json"}}},
        // Addresses the relay gave, checked before the browser or the download opens them.
        {"network/identity_login.cpp", "/api/auth/browser/*", {{"GET", "/api/auth/browser/*"}}},
        {"studio/updates/desktop_release.cpp", "/api/desktop-updates/artifacts/*", {{"GET", "/api/desktop-updates/artifacts/*"}}},
        // Which route a signed command goes to: a check, no request of its own.
        {"network/network_link_signing.cpp", "/api/jobs/…", {}},
        {"network/network_link_signing.cpp", "/api/conversations/…", {}},
    };
    return listed;
}

TEST(LocalRelay, AnswersEveryRelayPathTheApplicationBuilds)
{
    // The local messaging, browser and document services are no relay.
    const std::vector<AppRelayPath> paths
        = relayPathsInApp(QStringLiteral(BREVANTA_APP_SOURCE), {"integrations", "studio/integration_settings"});
    const auto read = [&paths](const char *method, const char *pattern) {
        return std::any_of(paths.begin(), paths.end(),
                           [&](const AppRelayPath &path) { return path.method == method && path.pattern == pattern; });
    };
    // The ways the code builds paths, each of which the reading has to see through.
    EXPECT_TRUE(read("GET", "/api/me")) << "a literal handed to the call";
    EXPECT_TRUE(read("POST", "/api/devices/*/lifecycle")) << "an id put in with .arg, named, then sent with a body";
    EXPECT_TRUE(read("POST", "/api/dictations/*/claim")) << "a named start with its last segment added at the call";
    EXPECT_TRUE(read("POST", "/api/vscode-history/*/begin"));
    EXPECT_TRUE(read("", "/api/conversations/*/messages")) << "a chain of literals and ids with a query";
    EXPECT_TRUE(read("GET", "/api/vscode-history/work")) << "a call without a body";
    EXPECT_TRUE(read("DELETE", "/api/transfers/*"));
    EXPECT_TRUE(read("", "/api/transfers/*/content")) << "a path without its leading slash";

    LocalRelay local;
    const QStringList unanswered = unansweredPaths(
        paths, [&local](const QString &method, const QString &pattern) { return local.relay.answers(method, pattern); },
        handReadAppPaths());
    EXPECT_TRUE(unanswered.isEmpty()) << unanswered.join(u'\n').toStdString();
}

// The reading of planted lines is judged strictly: a "*" it puts in meets only a route's "*", and a
// path it cannot resolve, built by a helper or only started, fails unless listed by hand. A named
// path stands for its uses, and a string declared anew under its name is no path.
TEST(LocalRelay, APathTheReadingCannotResolveFailsUnlessListedWithItsRoutes)
{
    TempDir sources;
    {
        QFile planted(QString::fromStdString((sources / "planted.cpp").string()));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write(R"(QString Login::flowPath(const QString &flow, const char *step)
{
    return QStringLiteral("/api/auth/flows/%1/%2").arg(flow, QLatin1String(step));
}
void Login::poll() { m_call(flowPath(m_flow, "poll")); }
void Devices::rename(const QString &tail, const JsonObject &body)
{
    m_call(joined(QStringLiteral("/api/devices/"), tail), body);
}
void Chats::open(const QString &id) { m_call(QStringLiteral("/api/conversations/%1").arg(id)); }
void Chats::current() { m_call(QStringLiteral("/api/conversations/current")); }
void Hosts::view(const QString &id) { const QString path = QStringLiteral("/api/hosts/%1/view").arg(id); m_call(path); }
void Hosts::keep() { const QString path = journal(); load(path); }
)");
    }
    const std::vector<AppRelayPath> paths = relayPathsInApp(QString::fromStdString(sources.path().string()), {});
    RelayRoutes routes;
    for (const auto &[method, pattern] : {std::pair("POST", "/api/auth/flows/*/poll"), std::pair("POST", "/api/devices/*/settings"),
                                          std::pair("GET", "/api/conversations/current"), std::pair("GET", "/api/hosts/*/view")})
        routes.add(method, pattern, [](const RelayRequest &) { return RelayReply(); });
    const auto answers = [&routes](const QString &method, const QString &pattern) { return routes.answers(method, pattern); };

    const QString flows = "cannot read ? /api/auth/flows/*/* (planted.cpp:3): list it by hand with its routes";
    const QString devices = "cannot read ? /api/devices/… (planted.cpp:8): list it by hand with its routes";
    const QString conversation = "no route for GET /api/conversations/* (planted.cpp:10)";
    const struct
    {
        const char *name;
        std::vector<HandRead> listed;
        QStringList unanswered;
    } cases[] = {
        {"nothing listed", {}, {flows, devices, conversation}},
        {"both listed with their routes",
         {{"planted.cpp", "/api/auth/flows/*/*", {{"POST", "/api/auth/flows/*/poll"}}},
          {"planted.cpp", "/api/devices/…", {{"POST", "/api/devices/*/settings"}}}},
         {conversation}},
        {"listed with a route the relay lacks",
         {{"planted.cpp", "/api/auth/flows/*/*", {{"POST", "/api/auth/flows/*/cancel"}}}},
         {"no route for POST /api/auth/flows/*/cancel (listed for planted.cpp:3)", devices, conversation}},
        {"listed but not read",
         {{"planted.cpp", "/api/jobs/*", {}}},
         {flows, devices, conversation, "listed by hand but not read: /api/jobs/* in planted.cpp"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unansweredPaths(paths, answers, c.listed), c.unanswered);
    }
}

// Left running, it serves its computers as before while keeping no record of what it carried.
TEST(LocalRelay, ServesWithoutKeepingRequestsFramesOrClosedBridges)
{
    LocalRelay local;
    local.relay.authority().trustInThisProcess();
    const QString computer = local.world.signIn("host-1", "Компьютер", true);
    const RelayHeaders signedIn{{"Authorization", "Bearer " + computer.toUtf8()}};
    EXPECT_EQ(probe(local.relay.baseUrl().resolved(QUrl("api/me")), "GET", {}, signedIn).status, 200);
    EXPECT_EQ(probe(local.relay.baseUrl().resolved(QUrl("api/upload")), "POST", QByteArray(4096, 'x')).status, 404);

    QWebSocket bridge;
    bridge.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    QStringList answers;
    QObject::connect(&bridge, &QWebSocket::textMessageReceived, &bridge, [&answers](const QString &text) { answers.append(text); });
    QObject::connect(&bridge, &QWebSocket::connected, &bridge, [&bridge, &computer] {
        bridge.sendTextMessage(QString::fromStdString(plainJson(Json{{"token", computer}})));
        bridge.sendTextMessage(R"({"type":"ping"})");
    });
    bridge.open(local.relay.bridgeUrl());
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; })) << answers.join(u' ').toStdString();
    EXPECT_EQ(answers, QStringList({R"({"type":"ready"})", R"({"type":"pong"})"})) << "the first frame still names the computer";
    ASSERT_EQ(local.relay.bridges().size(), 1);
    EXPECT_EQ(local.relay.bridges().first()->frameCount(), 2);
    EXPECT_TRUE(local.relay.bridges().first()->received().isEmpty());
    EXPECT_TRUE(local.relay.requests().isEmpty());

    bridge.close();
    EXPECT_TRUE(waitUntil([&] { return local.relay.bridges().isEmpty(); })) << "a closed bridge is let go";
}

TEST(LocalRelay, KeepsNoReceiptItWasAskedFor)
{
    RelayDouble relay;
    relay.setRecording(false);
    relay.authority().trustInThisProcess();
    RelayUsageLedger usage(relay);
    EXPECT_EQ(probe(relay.baseUrl().resolved(QUrl("api/usage/receipt/" + QString(4096, u'r')))).status, 404);
    EXPECT_TRUE(usage.receipts().isEmpty());
}

// The fake model keeps no request when told not to, and refuses one too large before reading it.
TEST(LocalRelay, TheFakeModelKeepsNothingAndRefusesALargeRequestUnread)
{
    FakeModelServer model;
    model.setRecording(false);
    model.answerJson(Json{{"ok", true}});
    const QUrl base(QStringLiteral("http://127.0.0.1:%1/v1/responses").arg(model.port()));
    EXPECT_EQ(probe(base, "POST", R"({"input":"x"})", {{"Content-Type", "application/json"}}).status, 200);
    EXPECT_TRUE(model.requests().empty());

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, model.port());
    ASSERT_TRUE(client.waitForConnected());
    client.write("POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n{");
    QByteArray answer;
    EXPECT_TRUE(waitUntil([&] {
        answer += client.readAll();
        return answer.contains("\r\n\r\n");
    })) << "no answer before the body was sent";
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413 ")) << answer.toStdString();
}

// The program's fake model answers for as long as it runs, each answer with an id of its own.
TEST(LocalRelay, TheFakeModelsStandingAnswerFollowsWhatWasQueued)
{
    FakeModelServer model;
    model.answerText(QStringLiteral("queued"), {QStringLiteral("first")});
    model.answerEveryRequestWithText(QStringLiteral("standing-"), {QStringLiteral("always")});
    const QUrl base(QStringLiteral("http://127.0.0.1:%1/v1/responses").arg(model.port()));
    const auto ask = [&base] { return probe(base, "POST", R"({"input":"x"})", {{"Content-Type", "application/json"}}); };

    const ProbeReply first = ask();
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(first.body.contains("\"queued\"") && first.body.contains("first")) << first.body.toStdString();
    for (const char *id : {"\"standing-0\"", "\"standing-1\"", "\"standing-2\""}) {
        const ProbeReply next = ask();
        EXPECT_EQ(next.status, 200);
        EXPECT_TRUE(next.body.contains(id) && next.body.contains("always")) << next.body.toStdString();
    }
}

TEST(LocalRelay, TellsItsLogOfEveryRequestItHasNoRouteFor)
{
    TempDir broker;
    QProcess services;
    const QUrl base = startTrustedRelay(services, broker);
    ASSERT_FALSE(base.isEmpty());

    EXPECT_EQ(probe(base.resolved(QUrl("api/no-such/route")), "POST", "{}").status, 404);
    EXPECT_EQ(probe(base.resolved(QUrl("api/me"))).status, 401) << "a served path refused is answered";
    QByteArray log;
    EXPECT_TRUE(waitUntil([&] {
        log += services.readAllStandardError();
        return log.contains("the relay has no route for POST /kelvaro/api/no-such/route\n");
    })) << log.toStdString();
    EXPECT_FALSE(log.contains("api/me"));
    stopLocalRelay(services);
}

// Connections that close before their handshake leave the program free to answer the next.
TEST(LocalRelay, ConnectionsDroppedBeforeTheirHandshakeLeaveItAnswering)
{
    TempDir broker;
    QProcess services;
    const QUrl base = startTrustedRelay(services, broker);
    ASSERT_FALSE(base.isEmpty());

    std::vector<std::unique_ptr<QTcpSocket>> dropped;
    for (int i = 0; i < 100; ++i) {
        dropped.push_back(std::make_unique<QTcpSocket>());
        dropped.back()->connectToHost(QHostAddress::LocalHost, quint16(base.port()));
    }
    for (const auto &socket : dropped)
        ASSERT_TRUE(socket->waitForConnected());
    for (const auto &socket : dropped)
        socket->abort();

    // A relay that kept them would leave this request unanswered for minutes.
    // The wait is generous for a loaded machine; a relay that kept them stays silent far longer.
    EXPECT_EQ(probe(base.resolved(QUrl("api/me")), "GET", {}, {}, std::chrono::seconds(60)).status, 401);
    stopLocalRelay(services);
}

// Signs in to the program at `base` as vera, with the key of `seed`, and returns the token given.
QByteArray rememberedSignIn(const QUrl &base, const QByteArray &seed, const std::string &request)
{
    const RelayHeaders json{{"Content-Type", "application/json"}};
    const Json begin{{"username", "vera"},
                     {"password", "секрет-1"},
                     {"public_key", base64Encode(ed25519PublicKey(seed))},
                     {"device_name", "Ноутбук"},
                     {"request_id", request},
                     {"auth_secret", "s"}};
    if (probe(base.resolved(QUrl("api/auth/remembered/login/begin")), "POST", QByteArray::fromStdString(begin.dump()), json).status != 200)
        return {};
    const QByteArray signedBody = "remembered";
    const QByteArray resultKey(32, 'k');
    const Json finish{{"request_id", request},
                      {"proof", {{"body", base64Encode(signedBody)}, {"signature", base64Encode(ed25519Sign(seed, signedBody))}}},
                      {"result_key", base64UrlEncode(resultKey)}};
    const ProbeReply finished = probe(base.resolved(QUrl("api/auth/remembered/finish")), "POST", QByteArray::fromStdString(finish.dump()), json);
    if (finished.status != 200)
        return {};
    const Json reply = Json::parse(finished.body.toStdString());
    const QByteArray sealed = base64UrlDecode(QString::fromStdString(reply.at("encrypted_result").get<std::string>()));
    const QByteArray aad = QByteArray::fromStdString(request + "|" + reply.at("proof_hash").get<std::string>());
    const Json session = Json::parse(aesGcmOpen(resultKey, sealed.left(12), sealed.mid(12), aad).toStdString());
    return QByteArray::fromStdString(session.at("token").get<std::string>());
}

// No request can leave the program a kept state it cannot read back when it starts again.
TEST(LocalRelay, StartsAgainAfterALongNameAndManySignIns)
{
    TempDir broker;
    TempDir kept;
    const QStringList keeping{QStringLiteral("--keep"), QString::fromStdString(kept.path().string())};
    QProcess services;
    const QUrl base = startTrustedRelay(services, broker, keeping);
    ASSERT_FALSE(base.isEmpty());
    const auto registered = [&](const std::string &name) {
        const Json body{{"username", name}, {"password", "секрет-1"}};
        return probe(base.resolved(QUrl("api/register")), "POST", QByteArray::fromStdString(body.dump()), {{"Content-Type", "application/json"}});
    };

    EXPECT_EQ(registered(std::string(20 << 20, 'n')).status, 413) << "refused from its length, unread";
    const ProbeReply longName = registered(std::string(600, 'n'));
    EXPECT_EQ(longName.status, 400);
    EXPECT_TRUE(longName.body.contains("«username»")) << longName.body.left(200).toStdString();
    ASSERT_EQ(registered("vera").status, 200);
    const QByteArray seed(32, 's');
    QByteArray first;
    QByteArray last;
    for (int index = 0; index < 300; ++index) {
        last = rememberedSignIn(base, seed, "sign-in-" + std::to_string(index));
        ASSERT_FALSE(last.isEmpty()) << index;
        if (index == 0)
            first = last;
    }
    stopLocalRelay(services);

    QProcess again;
    const QMap<QString, QString> saidAgain = startLocalRelay(again, broker, keeping);
    ASSERT_TRUE(saidAgain.contains("authority")) << again.readAllStandardError().toStdString();
    EXPECT_EQ(QUrl(saidAgain.value("relay")), base);
    const auto me = [&](const QByteArray &token) {
        return probe(base.resolved(QUrl("api/me")), "GET", {}, {{"Authorization", "Bearer " + token}}).status;
    };
    EXPECT_EQ(me(last), 200) << "the newest sign-in is kept";
    EXPECT_EQ(me(first), 401) << "a device's oldest sign-ins are let go";
    stopLocalRelay(again);
}

// One program holding connections in every slow shape leaves no place a signed-in client waits for.
TEST(LocalRelay, SlowConnectionsLeaveASignedInClientAnswered)
{
    TempDir broker;
    QProcess services;
    const QUrl base = startTrustedRelay(services, broker);
    ASSERT_FALSE(base.isEmpty());
    ASSERT_EQ(probe(base.resolved(QUrl("api/register")), "POST", R"({"username":"vera","password":"секрет-1"})",
                    {{"Content-Type", "application/json"}}).status, 200);
    const QByteArray token = rememberedSignIn(base, QByteArray(32, 'a'), "slow");
    ASSERT_FALSE(token.isEmpty());

    constexpr int eachShape = 300;
    // Handshakes that never begin, heads that stop halfway, and bodies that trickle.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < eachShape; ++i) {
        slow.push_back(std::make_unique<QTcpSocket>());
        slow.back()->connectToHost(QHostAddress::LocalHost, quint16(base.port()));
    }
    const QByteArray halfHead = "GET /kelvaro/api/me HTTP/1.1\r\nAuthorization: Bearer ";
    const QByteArray trickledBody = "POST /kelvaro/api/register HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 60000\r\n\r\n[";
    for (const QByteArray &sent : {halfHead, trickledBody}) {
        for (int i = 0; i < eachShape; ++i) {
            auto socket = std::make_unique<QSslSocket>();
            socket->setSslConfiguration(QSslConfiguration::defaultConfiguration());
            QSslSocket *raw = socket.get();
            QObject::connect(raw, &QSslSocket::encrypted, raw, [raw, sent] { raw->write(sent); });
            raw->connectToHostEncrypted(base.host(), quint16(base.port()));
            slow.push_back(std::move(socket));
        }
    }
    // Every one either holds its place, all it sent gone, or was let go.
    const auto settled = [](const QTcpSocket &socket) {
        const auto *tls = qobject_cast<const QSslSocket *>(&socket);
        return socket.state() == QAbstractSocket::UnconnectedState
               || (socket.state() == QAbstractSocket::ConnectedState && socket.bytesToWrite() == 0
                   && (!tls || (tls->isEncrypted() && tls->encryptedBytesToWrite() == 0)));
    };
    ASSERT_TRUE(waitUntil([&] { return std::all_of(slow.begin(), slow.end(), [&](const auto &socket) { return settled(*socket); }); },
                          std::chrono::seconds(60)));
    const auto held = std::count_if(slow.begin(), slow.end(),
                                    [](const auto &socket) { return socket->state() == QAbstractSocket::ConnectedState; });
    ASSERT_GT(held, 0);
    for (const auto &socket : slow) {
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0 && qobject_cast<QSslSocket *>(socket.get()))
            socket->write("1");
    }

    // Well under a second on an idle machine; five, stretched by the time scale, leave room for a
    // loaded sanitized run and still fall short of the 25 s a newcomer once waited for a place.
    const ProbeReply answered = probe(base.resolved(QUrl("api/me")), "GET", {}, {{"Authorization", "Bearer " + token}}, std::chrono::seconds(5));
    EXPECT_EQ(answered.status, 200) << held << " slow connections held; " << int(answered.error);
    stopLocalRelay(services);
}

// Posts every body to `url` at once, as the manager spreads them over its connections; the statuses, in order.
std::vector<int> postedAll(const QUrl &url, const std::vector<Json> &bodies)
{
    QNetworkAccessManager manager;
    std::vector<std::unique_ptr<QNetworkReply>> replies;
    for (const Json &body : bodies) {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        replies.emplace_back(manager.post(request, QByteArray::fromStdString(body.dump())));
    }
    const bool finished = waitUntil([&] { return std::all_of(replies.begin(), replies.end(), [](const auto &reply) { return reply->isFinished(); }); },
                                    std::chrono::minutes(5));
    EXPECT_TRUE(finished);
    std::vector<int> statuses;
    for (const auto &reply : replies)
        statuses.push_back(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    return statuses;
}

// Sign-in begins that are never finished keep nothing the program must read back.
TEST(LocalRelay, AFloodOfSignInBeginsLeavesALaterAccountKeptAcrossARestart)
{
    TempDir broker;
    TempDir kept;
    const QStringList keeping{QStringLiteral("--keep"), QString::fromStdString(kept.path().string())};
    QProcess services;
    const QUrl base = startTrustedRelay(services, broker, keeping);
    ASSERT_FALSE(base.isEmpty());
    // Texts of 512 control characters: six bytes each in the kept text.
    const auto wide = [](const std::string &end) { return std::string(512 - end.size(), '\x01') + end; };
    std::vector<Json> accounts;
    std::vector<Json> begins;
    for (int account = 0; account < 35; ++account) {
        const std::string name = wide(std::to_string(account));
        accounts.push_back({{"username", name}, {"password", wide("p")}});
        for (int begin = 0; begin < 64; ++begin) {
            const std::string each = std::to_string(account) + "-" + std::to_string(begin);
            begins.push_back({{"username", name}, {"password", wide("p")}, {"public_key", wide(each)}, {"device_name", wide(each)},
                              {"request_id", wide(each)}, {"auth_secret", wide("s")}, {"result_key_hash", wide("h")}});
        }
    }
    for (const int status : postedAll(base.resolved(QUrl("api/register")), accounts))
        ASSERT_EQ(status, 200);
    const std::vector<int> begun = postedAll(base.resolved(QUrl("api/auth/remembered/login/begin")), begins);
    EXPECT_EQ(std::count(begun.begin(), begun.end(), 200), qsizetype(begins.size()));

    const RelayHeaders json{{"Content-Type", "application/json"}};
    ASSERT_EQ(probe(base.resolved(QUrl("api/register")), "POST", R"({"username":"vera","password":"секрет-1"})", json).status, 200);
    stopLocalRelay(services);
    QByteArray log = services.readAllStandardError();
    EXPECT_FALSE(log.contains("did not keep")) << log.toStdString();

    QProcess again;
    const QMap<QString, QString> saidAgain = startLocalRelay(again, broker, keeping);
    ASSERT_TRUE(saidAgain.contains("relay")) << again.readAllStandardError().toStdString();
    const ProbeReply taken = probe(QUrl(saidAgain.value("relay")).resolved(QUrl("api/register")), "POST",
                                   R"({"username":"vera","password":"другой"})", json);
    EXPECT_EQ(taken.status, 409) << "the account registered after the flood is kept: " << taken.body.toStdString();
    stopLocalRelay(again);
}

// What the program acknowledged adding is on disk before its answer: killed right after, it still knows it.
TEST(LocalRelay, AccountsAndSignInsItAcknowledgedOutliveAKill)
{
    TempDir broker;
    TempDir kept;
    const QStringList keeping{QStringLiteral("--keep"), QString::fromStdString(kept.path().string())};
    QProcess services;
    const QUrl base = startTrustedRelay(services, broker, keeping);
    ASSERT_FALSE(base.isEmpty());
    const RelayHeaders json{{"Content-Type", "application/json"}};
    ASSERT_EQ(probe(base.resolved(QUrl("api/register")), "POST", R"({"username":"vera","password":"секрет-1"})", json).status, 200);
    const QByteArray token = rememberedSignIn(base, QByteArray(32, 'a'), "before-kill");
    ASSERT_FALSE(token.isEmpty());
    std::vector<Json> accounts;
    for (int account = 0; account < 40; ++account)
        accounts.push_back({{"username", "burst-" + std::to_string(account)}, {"password", "секрет-1"}});
    const std::vector<int> registered = postedAll(base.resolved(QUrl("api/register")), accounts);
    services.kill();
    ASSERT_TRUE(services.waitForFinished());
    ASSERT_EQ(std::count(registered.begin(), registered.end(), 200), qsizetype(accounts.size()));

    QProcess again;
    const QUrl restarted = startTrustedRelay(again, broker, keeping);
    ASSERT_FALSE(restarted.isEmpty());
    for (std::size_t account = 0; account < accounts.size(); ++account) {
        const ProbeReply taken = probe(restarted.resolved(QUrl("api/register")), "POST", QByteArray::fromStdString(accounts[account].dump()), json);
        EXPECT_EQ(taken.status, 409) << "acknowledged account " << account << " was lost";
    }
    EXPECT_EQ(probe(restarted.resolved(QUrl("api/me")), "GET", {}, {{"Authorization", "Bearer " + token}}).status, 200)
        << "the acknowledged sign-in was lost";
    stopLocalRelay(again);
}

// A long history merges in one pass: another client of the program waits well under a second meanwhile.
TEST(LocalRelay, ALongArchiveIsMergedWithoutHoldingTheRelay)
{
    TempDir broker;
    QProcess services;
    const QUrl base = startTrustedRelay(services, broker);
    ASSERT_FALSE(base.isEmpty());
    const RelayHeaders json{{"Content-Type", "application/json"}};
    ASSERT_EQ(probe(base.resolved(QUrl("api/register")), "POST", R"({"username":"vera","password":"секрет-1"})", json).status, 200);
    const QByteArray token = rememberedSignIn(base, QByteArray(32, 'a'), "archive");
    ASSERT_FALSE(token.isEmpty());
    Json messages = Json::array();
    for (int index = 0; index < 30'000; ++index)
        messages.push_back({{"item_id", "i" + std::to_string(index)}, {"role", index % 2 ? "assistant" : "user"}, {"text", "т"}});
    const Json archive{{"project_id", "p1"}, {"thread_id", "th1"}, {"messages", messages}};

    QNetworkAccessManager manager;
    QNetworkRequest posted(base.resolved(QUrl("api/conversations/archive")));
    posted.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    posted.setRawHeader("Authorization", "Bearer " + token);
    std::unique_ptr<QNetworkReply> archived(manager.post(posted, QByteArray::fromStdString(archive.dump())));
    // Another client asks again and again while the archive goes up and is merged.
    std::chrono::milliseconds longest{0};
    int asked = 0;
    while (!archived->isFinished()) {
        const auto started = std::chrono::steady_clock::now();
        const ProbeReply me = probe(base.resolved(QUrl("api/me")), "GET", {}, {{"Authorization", "Bearer " + token}}, std::chrono::seconds(10));
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
        ++asked;
        ASSERT_EQ(me.status, 200) << "another client went unanswered during the merge";
    }

    EXPECT_EQ(archived->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << archived->readAll().toStdString();
    EXPECT_GT(asked, 0);
    // Well under a second on an idle machine; two, stretched by the time scale, leave room for a
    // loaded sanitized run and still catch a merge that holds the relay, which left the other
    // client unanswered for over ten.
    EXPECT_LT(longest, scaled(std::chrono::seconds(2))) << "another client waited " << longest.count() << " ms";
    stopLocalRelay(services);
}

// A kept port another program holds is told with what to do about it.
TEST(LocalRelay, AKeptPortAnotherProgramTookIsToldWithWhatToDo)
{
    TempDir broker;
    TempDir kept;
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    const QString keptFile = QString::fromStdString((kept / "relay.json").string());
    {
        QFile file(keptFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(Json{{"port", other.serverPort()}}.dump()));
    }
    QProcess services;
    services.start(QStringLiteral(BREVANTA_LOCAL_RELAY),
                   {QString::fromStdString(broker.path().string()), "--keep", QString::fromStdString(kept.path().string())});
    ASSERT_TRUE(waitUntil([&] { return services.state() == QProcess::NotRunning; }));
    EXPECT_EQ(services.exitCode(), 1);
    const QString told = QString::fromUtf8(services.readAllStandardError());
    const QString port = QString::number(other.serverPort());
    EXPECT_TRUE(told.contains("port " + port + " on 127.0.0.1")) << told.toStdString();
    EXPECT_TRUE(told.contains("taken by another program")) << told.toStdString();
    EXPECT_TRUE(told.contains("ss -ltnp 'sport = :" + port + "'")) << told.toStdString();
    EXPECT_TRUE(told.contains("remove \"port\" from " + keptFile)) << told.toStdString();
}

TEST(LocalRelay, TheFakeModelsAnswersKeepApartFromThoseOfAnEarlierRun)
{
    TempDir broker;
    const auto firstAnswerId = [&broker] {
        QProcess services;
        const QString model = startLocalRelay(services, broker, {QStringLiteral("--fake-model")}).value("model");
        const ProbeReply reply = probe(QUrl(model + QStringLiteral("/responses")), "POST", "{}");
        stopLocalRelay(services);
        EXPECT_EQ(reply.status, 200) << "at " << model.toStdString();
        const QByteArray mark = "\"role\":\"assistant\",\"id\":\"";
        const qsizetype at = reply.body.indexOf(mark);
        if (at < 0)
            return QByteArray();
        const qsizetype start = at + mark.size();
        return reply.body.mid(start, reply.body.indexOf('"', start) - start);
    };
    const QByteArray first = firstAnswerId();
    const QByteArray again = firstAnswerId();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(again.isEmpty());
    EXPECT_NE(first, again) << "a restarted model's first answer";
}

} // namespace
} // namespace brevanta::test
