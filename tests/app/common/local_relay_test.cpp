#include "local_relay/fake_model_server.h"
#include "local_relay/relay_world.h"
#include "tests/support/app/app_relay_paths.h"
#include "tests/support/app/https_probe.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include "app/common/tls_trust.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>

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

void stopLocalRelay(QProcess &services)
{
    services.closeWriteChannel();
    EXPECT_TRUE(waitUntil([&] { return services.state() == QProcess::NotRunning; }));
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
    QStringList unanswered;
    for (const AppRelayPath &path : paths) {
        if (!local.relay.answers(path.method, path.pattern, path.open))
            unanswered.append(QStringLiteral("%1 %2%3 (%4)").arg(path.method, path.pattern, path.open ? "/…" : "", path.where));
    }
    EXPECT_TRUE(unanswered.isEmpty()) << unanswered.join(u'\n').toStdString();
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

TEST(LocalRelay, TellsItsLogOfEveryRequestItHasNoRouteFor)
{
    TempDir broker;
    QProcess services;
    const QMap<QString, QString> said = startLocalRelay(services, broker, {});
    ASSERT_TRUE(said.contains("authority"));
    addDefaultTrustAnchors(QSslCertificate::fromPath(said.value("authority")));
    const QUrl base(said.value("relay"));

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
