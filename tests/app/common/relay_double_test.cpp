/*
 * Exercises a local TLS relay server over real loopback sockets, pinning down how it answers,
 * records, limits and cuts off what clients send it. Scripted routes turn a request into a reply,
 * while bridges carry WebSocket frames both ways; the tests then compare what the client saw with
 * what the relay recorded or signalled. Where a deadline matters, a ManualClock stands in for real
 * time: a test first waits with waitUntil for the network to reach a known state and only then
 * advances the clock, because the other order would leave the result to chance. The last tests
 * turn to the certificates: trust from a child process, restarts on the same folder, and renewal
 * under an unchanged authority.
 */
#include "local_relay/relay_double.h"
#include "tests/support/app/local_relay_names.h"

#include "tests/support/app/https_probe.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslSocket>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so the relay starts with no routes from another
// test, and expectations on the number of recorded requests can be exact.
class RelayDoubleTest : public ::testing::Test
{
protected:
    // Trust has to be in place before a client is configured: the raw sockets below copy
    // QSslConfiguration::defaultConfiguration() when they are set up, and a copy taken earlier
    // would not know the relay's authority.
    void SetUp() override { relay.authority().trustInThisProcess(); }

    // Pass the path without a leading slash. "api/me" resolves to "/kelvaro/api/me", whereas
    // "/api/me" would replace the base path and leave the prefix out.
    QUrl url(const QString &relative) const { return relay.baseUrl().resolved(QUrl(relative)); }

    RelayDouble relay;
};

TEST_F(RelayDoubleTest, AnswersScriptedRoutesAndRecordsEveryRequest)
{
    // Routes are scripted without the "/kelvaro" prefix, though the recorded paths further down
    // include it.
    relay.route("GET", "/api/me", [](const RelayRequest &) { return RelayReply::json({{"id", "u1"}}); });
    // The part of the path that `*` matches arrives as captures[0], still percent-encoded: "h%201"
    // is not turned into "h 1", neither here nor in the recorded path.
    relay.route("POST", "/api/hosts/*/view", [](const RelayRequest &request) {
        return RelayReply::json({{"host", request.captures.at(0).toStdString()}, {"echo", request.json()}}, 201);
    });

    const ProbeReply me = probe(url("api/me?host_id=h1"), "GET", {}, {{"Authorization", "Bearer token-1"}});
    const ProbeReply view = probe(url("api/hosts/h%201/view"), "POST", R"({"a":1})",
                                  {{"Content-Type", "application/json; charset=utf-8"}});

    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.body, R"({"id":"u1"})");
    EXPECT_EQ(view.status, 201);
    EXPECT_EQ(view.body, R"({"host":"h%201","echo":{"a":1}})");
    // A fatal check, since the lines below index the first two records and must not run when there
    // are fewer.
    ASSERT_EQ(relay.requests().size(), 2);
    const RelayRequest &get = relay.requests()[0];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, "/kelvaro/api/me");
    EXPECT_EQ(get.query, "host_id=h1");
    // Asked for in lower case here and as "Content-Type" for the second request, so the lookup has
    // to ignore the case of header names.
    EXPECT_EQ(get.header("authorization"), "Bearer token-1");
    EXPECT_TRUE(get.body.isEmpty());
    const RelayRequest &post = relay.requests()[1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/kelvaro/api/hosts/h%201/view");
    EXPECT_EQ(post.captures, QStringList{"h%201"});
    EXPECT_EQ(post.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(post.header("Authorization").isEmpty());
    EXPECT_EQ(post.json(), Json({{"a", 1}}));
}

TEST_F(RelayDoubleTest, TheLatestRouteForAPathWins)
{
    // The order of these two registrations is the point. "/api/jobs/j1" matches both and goes to
    // the later one, while "/api/jobs/j2" matches only the wildcard; swapped, the wildcard would
    // answer for j1 as well.
    relay.route("GET", "/api/jobs/*", [](const RelayRequest &) { return RelayReply::json({{"route", "any"}}); });
    relay.route("GET", "/api/jobs/j1", [](const RelayRequest &) { return RelayReply::json({{"route", "j1"}}); });

    EXPECT_EQ(probe(url("api/jobs/j1")).body, R"({"route":"j1"})");
    EXPECT_EQ(probe(url("api/jobs/j2")).body, R"({"route":"any"})");
}

TEST_F(RelayDoubleTest, PathsWithoutARouteGetA404NamingMethodAndPath)
{
    relay.route("GET", "/api/me", [](const RelayRequest &) { return RelayReply::json({{"id", "u1"}}); });
    relay.route("GET", "/api/jobs/*", [](const RelayRequest &) { return RelayReply::json({}); });

    // Each case misses for a different reason: a path nobody scripted, a scripted path with
    // another method, one segment too many, the prefix left out, and a wildcard whose segment is
    // empty.
    const struct
    {
        QByteArray method;
        QString path;
    } cases[] = {{"GET", "/kelvaro/api/unknown"}, {"POST", "/kelvaro/api/me"}, {"GET", "/kelvaro/api/me/more"},
                 {"GET", "/api/me"},              {"GET", "/kelvaro/api/jobs/"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // These paths begin with a slash, so resolving them replaces the whole base path. That is
        // how "/api/me" reaches the relay without its prefix.
        const ProbeReply reply = probe(relay.baseUrl().resolved(QUrl(c.path)), c.method, "{}",
                                       {{"Content-Type", "application/json"}});
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(Json::parse(reply.body.toStdString()),
                  Json({{"detail", QStringLiteral("Локальный сервер связи не знает запроса %1 %2").arg(c.method, c.path)}}));
        // Requests that match no route are recorded too, which is why the final count equals the
        // number of cases.
        EXPECT_EQ(relay.requests().last().path, c.path);
    }
    EXPECT_EQ(relay.requests().size(), std::size(cases));
}

TEST_F(RelayDoubleTest, ScriptedStatusesAndRedirectsArriveUnchanged)
{
    // The replies are built once and serve twice, as what the route returns and as the source of
    // the expected status. Body and location are spelled out separately because they are compared
    // as bytes on the wire.
    const struct
    {
        const char *path;
        RelayReply reply;
        QByteArray body;
        QByteArray location;
    } cases[] = {
        {"/api/invalid", RelayReply::json({{"detail", Json::array({"bad"})}}, 422), R"({"detail":["bad"]})", {}},
        {"/api/broken", RelayReply::json(Json::object(), 500), "{}", {}},
        {"/api/gateway", RelayReply::raw(502, "<html>down</html>", "text/html"), "<html>down</html>", {}},
        {"/api/moved", RelayReply::redirect(302, "https://127.0.0.1:1/elsewhere"), "{}", "https://127.0.0.1:1/elsewhere"},
        {"/api/empty", RelayReply::raw(200, {}, "application/json"), {}, {}},
    };
    // Each handler keeps its own copy of the reply.
    for (const auto &c : cases)
        relay.route("GET", c.path, [reply = c.reply](const RelayRequest &) { return reply; });

    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Dropping the first character turns "/api/invalid" into "api/invalid", which resolves
        // under the relay's prefix.
        const ProbeReply reply = probe(url(QString(c.path).mid(1)));
        // For "/api/moved" this expects the 302 itself, so the probe must hand back the redirect
        // instead of following it to its target.
        EXPECT_EQ(reply.status, c.reply.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.location, c.location);
    }
}

TEST_F(RelayDoubleTest, WhatTheClientSentWrongIsA400AndOnlyARoutesOwnFaultIsA500)
{
    relay.route("POST", "/api/echo", [](const RelayRequest &request) { return RelayReply::json(request.object()); });
    // The return type is written out because a body that only throws would be deduced as void and
    // would not fit a route.
    relay.route("GET", "/api/broken", [](const RelayRequest &) -> RelayReply { throw std::runtime_error("index out of range"); });
    QSignalSpy failed(&relay, &RelayDouble::requestFailed);
    const RelayHeaders json{{"Content-Type", "application/json"}};
    // Throws when the body is not JSON or has no "detail" string; GoogleTest reports that as a
    // failure of the test.
    const auto detail = [](const ProbeReply &reply) {
        return QString::fromStdString(Json::parse(reply.body.toStdString()).at("detail").get<std::string>());
    };

    // Cut off in the middle of an object, so parsing fails; "[1]" on the next line parses but is
    // not an object. The two get different messages under the same status.
    const ProbeReply notJson = probe(url("api/echo"), "POST", "{\"a\":", json);
    const ProbeReply notObject = probe(url("api/echo"), "POST", "[1]", json);
    const ProbeReply broken = probe(url("api/broken"));

    EXPECT_EQ(notJson.status, 400);
    EXPECT_EQ(detail(notJson), QStringLiteral("Тело запроса не прочитано: Некорректный JSON"));
    EXPECT_EQ(notObject.status, 400);
    EXPECT_EQ(detail(notObject), QStringLiteral("Тело запроса должно быть объектом JSON"));
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(detail(broken), QStringLiteral("Внутренняя ошибка локального сервера связи"));
    ASSERT_EQ(failed.size(), 1) << "only the route's own fault is told as a failure";
    // The exception's own text goes to the signal's third argument, while the client was given
    // only the general sentence checked above.
    EXPECT_EQ(failed.at(0).at(2).toString(), "index out of range");
}

TEST_F(RelayDoubleTest, AConnectionWhoseRequestDoesNotArriveInTimeIsClosedAndTold)
{
    ManualClock waits;
    relay.setHeadTimeout(30s, waits);
    relay.route("POST", "/api/me", [](const RelayRequest &) { return RelayReply::json({{"id", "u1"}}); });
    QSignalSpy closed(&relay, &RelayDouble::connectionClosed);
    // Returns before the handshake is done, so callers wait for the state they need. The socket is
    // on the heap because a QObject can be neither copied nor moved.
    const auto connected = [this] {
        auto socket = std::make_unique<QSslSocket>();
        socket->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        socket->connectToHostEncrypted("127.0.0.1", quint16(relay.baseUrl().port()));
        return socket;
    };
    // A whole head and a trickle of its body: each byte that comes leaves its deadline where it was.
    const auto stalled = connected();
    // Once the relay ended its side of the handshake, only the request's deadline runs.
    const auto awaitingRequests = [&waits](int count) {
        // The count alone would also accept a connection still under a shorter deadline, so no
        // timer may be due within 10 s. The first connection does not trip this later on: at clock
        // time 10 s it still has 20 s left.
        return waitUntil([&waits, count] { return waits.activeTimers() == count && !waits.timerDueWithin(10s); });
    };
    ASSERT_TRUE(awaitingRequests(1));
    waits.advance(10s);
    // Promises 10 bytes and sends 4. The later ":1" and "0" bring it to 7, so the body never
    // completes and the deadline alone decides.
    stalled->write("POST /kelvaro/api/me HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\"");
    // Both buffers have to drain: the first holds plain bytes, the second encrypted ones not yet
    // handed to the network. Otherwise the clock could move before the partial request has left.
    ASSERT_TRUE(waitUntil([&stalled] { return stalled->bytesToWrite() == 0 && stalled->encryptedBytesToWrite() == 0; }));
    // Half a head, and then nothing; a refused request.
    const auto idle = connected();
    ASSERT_TRUE(awaitingRequests(2));
    idle->write("POST /kelvaro/api/me HTTP/1.1\r\n");
    const auto refused = connected();
    // Written before the handshake is finished; QSslSocket queues the data and sends it once the
    // connection is encrypted.
    refused->write("POST /kelvaro/api/me HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    ASSERT_TRUE(waitUntil([&refused] { return refused->canReadLine(); }));
    EXPECT_EQ(refused->readLine().trimmed(), "HTTP/1.1 411 Length Required");
    // Three timers: the refused connection still has a deadline after its 411, which is what
    // closes it if the client never leaves.
    ASSERT_TRUE(awaitingRequests(3));

    // On the manual clock the first connection began at 0 s and is due at 30 s; the other two
    // began at 10 s and are due at 40 s. This step reaches 20 s and the next one 29 s, a second
    // before the first deadline.
    waits.advance(10s);
    stalled->write(":1");
    waits.advance(9s);
    // Connects at 29 s with a deadline of its own, so the older connections being nearly due does
    // not affect it.
    const ProbeReply prompt = probe(url("api/me"), "POST", "{}", {{"Content-Type", "application/json"}});
    EXPECT_EQ(prompt.status, 200) << "a request that comes in time is answered";
    EXPECT_EQ(idle->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(stalled->state(), QAbstractSocket::ConnectedState);
    // One more byte just before the deadline. If arriving bytes extended it, the step to 30 s
    // would not close the connection.
    stalled->write("0");
    waits.advance(1s);

    ASSERT_TRUE(waitUntil([&stalled] { return stalled->state() == QAbstractSocket::UnconnectedState; }))
        << "a body that trickles is closed at its request's deadline";
    // Reaches 40 s, the deadline of the idle and the refused connection.
    waits.advance(10s);
    for (const auto *socket : {idle.get(), refused.get()})
        ASSERT_TRUE(waitUntil([socket] { return socket->state() == QAbstractSocket::UnconnectedState; }));
    // The two reports belong to the trickling body and the half head. The refused client already
    // had its answer, so its closing is not signalled.
    ASSERT_EQ(closed.size(), 2) << "a refused client that stays is let go too, untold";
    for (const QVariantList &told : closed)
        EXPECT_TRUE(told.at(0).toString().contains(QStringLiteral("запрос не пришёл целиком за 30 с"))) << told.at(0).toString().toStdString();
}

TEST_F(RelayDoubleTest, AHandshakeThatDoesNotEndInTimeIsClosedAndTold)
{
    ManualClock waits;
    // Hands the relay the manual clock. The 30 s play no part here, as the connection ends at the
    // handshake's 5 s.
    relay.setHeadTimeout(30s, waits);
    relay.setHandshakeTimeout(5s);
    QSignalSpy closed(&relay, &RelayDouble::connectionClosed);
    // A plain TCP socket never starts TLS, so the relay waits for a handshake that does not come.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, quint16(relay.baseUrl().port()));
    // The clock may move only once the relay has accepted the connection and started its timer; an
    // earlier advance would not count towards the deadline.
    ASSERT_TRUE(waitUntil([&waits] { return waits.activeTimers() == 1; }));

    // Still open at 4 s and closed at 5 s, which brackets the limit from both sides.
    waits.advance(4s);
    EXPECT_EQ(silent.state(), QAbstractSocket::ConnectedState);
    waits.advance(1s);

    ASSERT_TRUE(waitUntil([&silent] { return silent.state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_EQ(closed.size(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toString().contains(QStringLiteral("рукопожатие TLS не закончилось за 5 с")))
        << closed.at(0).at(0).toString().toStdString();
}

TEST_F(RelayDoubleTest, ABridgeWhoseFirstFrameDoesNotArriveInTimeIsClosedAndTold)
{
    ManualClock waits;
    relay.setHeadTimeout(30s, waits);
    QSignalSpy closed(&relay, &RelayDouble::connectionClosed);
    QWebSocket silent;
    QWebSocket talking;
    // Waiting for each connection in turn fixes their order in bridges(): the silent one is at 0
    // and the talking one at 1, which the frame check below relies on.
    for (QWebSocket *socket : {&silent, &talking}) {
        socket->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        socket->open(relay.bridgeUrl());
        ASSERT_TRUE(waitUntil([socket] { return socket->state() == QAbstractSocket::ConnectedState; }));
    }
    talking.sendTextMessage(R"({"token":"t"})");
    ASSERT_TRUE(waitUntil([this] { return relay.bridges().size() == 2 && relay.bridges().at(1)->frameCount() == 1; }));

    waits.advance(30s);

    ASSERT_TRUE(waitUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; }));
    // Cast to int because 4408 is from the range left to applications and has no name in Qt's enum
    // of close codes.
    EXPECT_EQ(int(silent.closeCode()), 4408);
    EXPECT_EQ(talking.state(), QAbstractSocket::ConnectedState) << "a bridge that named itself stays";
    ASSERT_EQ(closed.size(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toString().contains(QStringLiteral("первого кадра"))) << closed.at(0).at(0).toString().toStdString();
}

TEST_F(RelayDoubleTest, ANewConnectionPastTheLimitTakesThePlaceOfTheOldestWaitingOne)
{
    relay.setConnectionLimit(2);
    // Needed so that the newest connection can send a second request after its first was answered.
    relay.keepConnectionsAlive();
    relay.route("GET", "/api/me", [](const RelayRequest &) { return RelayReply::json({{"id", "u1"}}); });
    // This route gives no answer, so a connection that asks for it stays in the state of being
    // answered for as long as the test needs.
    relay.route("GET", "/api/held", [](const RelayRequest &) { return RelayReply::silence(); });
    QSignalSpy closed(&relay, &RelayDouble::connectionClosed);
    const auto connected = [this] {
        auto socket = std::make_unique<QSslSocket>();
        socket->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        socket->connectToHostEncrypted("127.0.0.1", quint16(relay.baseUrl().port()));
        return socket;
    };
    // Two that wait for their requests: the newest lets go of the oldest, whose place it takes.
    const auto oldest = connected();
    // Each handshake is awaited before the next client connects, so it is certain which connection
    // is the oldest.
    ASSERT_TRUE(waitUntil([&oldest] { return oldest->isEncrypted(); }));
    const auto held = connected();
    ASSERT_TRUE(waitUntil([&held] { return held->isEncrypted(); }));
    const auto newest = connected();
    ASSERT_TRUE(waitUntil([&oldest] { return oldest->state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_TRUE(waitUntil([&newest] { return newest->isEncrypted(); }));
    newest->write("GET /kelvaro/api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([&newest] { return newest->canReadLine(); }));
    EXPECT_EQ(newest->readLine().trimmed(), "HTTP/1.1 200 OK");
    ASSERT_EQ(closed.size(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toString().contains("2")) << closed.at(0).at(0).toString().toStdString();

    // Both places being answered: one more is closed as it arrives.
    for (QSslSocket *socket : {held.get(), newest.get()})
        socket->write("GET /kelvaro/api/held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Both requests must have reached the relay before the third client arrives; a connection
    // still waiting for its request could be let go in its favour.
    ASSERT_TRUE(waitUntil([this] { return relay.requestsTo("/api/held").size() == 2; }));
    const auto refused = connected();
    ASSERT_TRUE(waitUntil([&refused] { return refused->state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_EQ(closed.size(), 2);
    EXPECT_EQ(held->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(newest->state(), QAbstractSocket::ConnectedState) << "the connections being answered stay";
}

TEST_F(RelayDoubleTest, AFloodOfNewcomersTakesNoPlaceOfAConnectionPastItsHandshake)
{
    relay.setConnectionLimit(2);
    relay.keepConnectionsAlive();
    relay.route("GET", "/api/me", [](const RelayRequest &) { return RelayReply::json({{"id", "u1"}}); });
    QSignalSpy closed(&relay, &RelayDouble::connectionClosed);
    // The status line of a request on `client`, or empty when it was closed unanswered.
    const auto asked = [](QSslSocket &client) {
        // Leaves the connection open and can be called again on the same client, which is how the
        // clients are tested before and after the flood.
        client.write("GET /kelvaro/api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The 15 characters of "HTTP/1.1 200 OK" and the carriage return make 16 bytes, enough to
        // read the status; trimming drops the carriage return. The second condition ends the wait
        // when the relay closes without answering.
        if (!waitUntil([&client] { return client.bytesAvailable() >= 16 || client.state() == QAbstractSocket::UnconnectedState; }))
            return QByteArray();
        const QByteArray status = client.readLine().trimmed();
        // Drops what has arrived of the headers and body, so that it is not taken for the status
        // line of the next answer.
        client.readAll();
        return status;
    };
    // Two clients past their handshake, answered once and waiting for their next request.
    std::vector<std::unique_ptr<QSslSocket>> clients;
    for (int index = 0; index < 2; ++index) {
        clients.push_back(std::make_unique<QSslSocket>());
        clients.back()->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        clients.back()->connectToHostEncrypted("127.0.0.1", quint16(relay.baseUrl().port()));
        ASSERT_TRUE(waitUntil([&] { return clients.back()->isEncrypted(); }));
        ASSERT_EQ(asked(*clients.back()), "HTTP/1.1 200 OK");
    }
    ASSERT_TRUE(waitUntil([&] { return relay.requests().size() == 2; }));
    // Newcomers that never begin their handshake push out only one another.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int index = 0; index < 5; ++index) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QHostAddress::LocalHost, quint16(relay.baseUrl().port()));
    }
    // Five newcomers arrive and three are closed, so two stay beside the two established clients:
    // connections still in their handshake are held to the limit of 2 apart from those past it.
    ASSERT_TRUE(waitUntil([&closed] { return closed.size() == 3; })) << closed.size();

    // Asking again proves more than an open socket would: both clients are still served after the
    // flood.
    for (const auto &client : clients)
        EXPECT_EQ(asked(*client), "HTTP/1.1 200 OK");
}

TEST_F(RelayDoubleTest, BridgesBeyondTheLimitAreClosedAsTheyArriveAndTold)
{
    relay.setBridgeLimit(2);
    QSignalSpy closed(&relay, &RelayDouble::connectionClosed);
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    for (int i = 0; i < 3; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        socket->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        socket->open(relay.bridgeUrl());
        // Only the first two are awaited as connected. The third may be closed so soon that a poll
        // never sees it in that state.
        if (i < 2) {
            ASSERT_TRUE(waitUntil([&socket] { return socket->state() == QAbstractSocket::ConnectedState; }));
        }
        sockets.push_back(std::move(socket));
    }

    ASSERT_TRUE(waitUntil([&] { return sockets[2]->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(int(sockets[2]->closeCode()), 4429);
    ASSERT_EQ(closed.size(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toString().contains(QStringLiteral("2 мостов"))) << closed.at(0).at(0).toString().toStdString();
    // A bridge turned away for the limit does not appear in the list, unlike one that was accepted
    // and closed later.
    EXPECT_EQ(relay.bridges().size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(sockets[i]->state(), QAbstractSocket::ConnectedState) << "the bridges within the limit stay";
}

TEST_F(RelayDoubleTest, ADroppedRequestGetsNoAnswer)
{
    relay.route("POST", "/api/commands", [](const RelayRequest &) { return RelayReply::dropped(); });

    const ProbeReply reply = probe(url("api/commands"), "POST", "{}", {{"Content-Type", "application/json"}});

    EXPECT_NE(reply.error, QNetworkReply::NoError);
    // No status line came back, which shows here as 0.
    EXPECT_EQ(reply.status, 0);
    // QNetworkAccessManager sends a request again when the connection closes unanswered.
    ASSERT_FALSE(relay.requests().isEmpty());
    // The number of records is left open because of the resending; what matters is that each
    // attempt arrived whole before it was dropped.
    for (const RelayRequest &request : relay.requests())
        EXPECT_EQ(request.body, "{}");
}

TEST_F(RelayDoubleTest, ABodyOverTheLimitIsRefusedUnread)
{
    relay.setBodyLimit(1024);
    relay.route("POST", "/api/upload", [](const RelayRequest &request) {
        return RelayReply::json({{"size", request.body.size()}});
    });
    const RelayHeaders octets{{"Content-Type", "application/octet-stream"}};

    // The limit is inclusive: 1025 bytes are refused and 1024 are accepted.
    const ProbeReply tooLarge = probe(url("api/upload"), "POST", QByteArray(1025, 'x'), octets);
    const ProbeReply atLimit = probe(url("api/upload"), "POST", QByteArray(1024, 'x'), octets);

    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(tooLarge.body, QStringLiteral(R"({"detail":"Тело запроса больше допустимого размера"})").toUtf8());
    EXPECT_EQ(atLimit.status, 200);
    EXPECT_EQ(atLimit.body, R"({"size":1024})");
    // Only the upload at the limit is recorded; the refused one never reaches the list or the
    // route.
    EXPECT_EQ(relay.requests().size(), 1);
}

TEST_F(RelayDoubleTest, RefusesRequestsItCannotReadSafely)
{
    relay.route("POST", "/api/echo", [](const RelayRequest &) { return RelayReply::json({}); });
    // The requests are raw bytes because an HTTP library would not send them. "+2" is refused
    // although a lenient number parser would read it as 2, and the two lengths differ in the case
    // of their names, so repeats must be found regardless of case. The endless head never ends its
    // header line, so the relay has to answer on size alone.
    const struct
    {
        const char *name;
        QByteArray request;
        QByteArray statusLine;
    } cases[] = {
        {"no request line", "hello\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"header without a name", "GET /kelvaro/api/echo HTTP/1.1\r\n: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"signed length", "POST /kelvaro/api/echo HTTP/1.1\r\nContent-Length: +2\r\n\r\n{}", "HTTP/1.1 400 Bad Request"},
        {"two lengths", "POST /kelvaro/api/echo HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 3\r\n\r\n{}", "HTTP/1.1 400 Bad Request"},
        {"two sign-ins", "POST /kelvaro/api/echo HTTP/1.1\r\nAuthorization: Bearer a\r\nAuthorization: Bearer b\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request"},
        {"chunked body", "POST /kelvaro/api/echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 411 Length Required"},
        {"endless head", "GET /kelvaro/api/echo HTTP/1.1\r\nX-Filler: " + QByteArray(70 * 1024, 'x'),
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so that leftovers of one malformed request cannot be
        // read as the start of the next.
        QSslSocket socket;
        socket.setSslConfiguration(QSslConfiguration::defaultConfiguration());
        socket.connectToHostEncrypted("127.0.0.1", quint16(relay.baseUrl().port()));
        ASSERT_TRUE(waitUntil([&socket] { return socket.isEncrypted(); }));
        socket.write(c.request);
        ASSERT_TRUE(waitUntil([&socket] { return socket.canReadLine(); }));
        EXPECT_EQ(socket.readLine().trimmed(), c.statusLine);
    }
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(RelayDoubleTest, AKeptAliveConnectionAnswersOneRequestAfterAnother)
{
    relay.keepConnectionsAlive();
    relay.route("GET", "/api/me", [](const RelayRequest &) { return RelayReply::json({{"id", "u1"}}); });
    QSslSocket socket;
    socket.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    socket.connectToHostEncrypted("127.0.0.1", quint16(relay.baseUrl().port()));
    ASSERT_TRUE(waitUntil([&socket] { return socket.isEncrypted(); }));
    const QByteArray request = "GET /kelvaro/api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The comparison covers the whole answer, so the order of the headers counts as well. The
    // length 11 is that of {"id":"u1"}.
    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                              "Connection: keep-alive\r\n\r\n{\"id\":\"u1\"}";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        socket.write(request);
        QByteArray received;
        // The answer may come in pieces, so each poll appends what has arrived. Waiting for at
        // least the expected size lets surplus bytes end the wait and then fail the comparison.
        ASSERT_TRUE(waitUntil([&] { return (received += socket.readAll()).size() >= answer.size(); }));
        EXPECT_EQ(received, answer);
    }
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(relay.requests().size(), 2);
}

TEST(RelayDoubleClock, ADelayedAnswerWaitsForItsClock)
{
    ManualClock clock;
    // Here the clock goes in through the constructor and so governs delayed replies, which is why
    // this test builds its own relay instead of using the fixture.
    RelayDouble relay(clock);
    relay.authority().trustInThisProcess();
    relay.route("GET", "/api/me", [](const RelayRequest &) {
        RelayReply reply = RelayReply::json({{"id", "late"}});
        reply.delay = 30s;
        return reply;
    });
    // The request is sent directly rather than through probe, which returns a finished reply; the
    // test has to move the clock while the answer is pending.
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(relay.baseUrl().resolved(QUrl("api/me")))));

    // The timer shows that the relay has taken the request and is holding its answer. Advancing
    // sooner would start the 30 s from a later time.
    ASSERT_TRUE(waitUntil([&] { return clock.activeTimers() == 1; }));
    // 29 s leave the answer one second short; the next step reaches exactly 30 s.
    clock.advance(29s);
    EXPECT_FALSE(reply->isFinished());
    EXPECT_EQ(clock.activeTimers(), 1);
    clock.advance(1s);

    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->readAll(), R"({"id":"late"})");
}

// Adds one WebSocket client to the relay fixture. As a member of the derived class the client is
// destroyed before the relay it is connected to.
class RelayBridgeTest : public RelayDoubleTest
{
protected:
    // Only starts the connection and does not wait, so it also suits a test in which the upgrade
    // is refused.
    void openClient()
    {
        // The client took the default TLS configuration before the fixture trusted the relay.
        client.setSslConfiguration(QSslConfiguration::defaultConfiguration());
        client.open(relay.bridgeUrl());
    }

    // Opens a client on the bridge and returns the double's side of it.
    RelayBridge *connectClient()
    {
        // The spy has to exist before the client opens, or the signal could be missed.
        QSignalSpy connected(&relay, &RelayDouble::bridgeConnected);
        openClient();
        // The relay's side and the client's side become ready separately, and a test may use
        // either at once, so both are awaited. A timeout on either gives null, which callers must
        // check.
        if (!waitUntil([&connected] { return !connected.isEmpty(); })
            || !waitUntil([this] { return client.state() == QAbstractSocket::ConnectedState; }))
            return nullptr;
        return connected.first().first().value<RelayBridge *>();
    }

    QWebSocket client;
};

TEST_F(RelayBridgeTest, ExchangesFramesAndClosesWithTheCodeGiven)
{
    QStringList toClient;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&toClient](const QString &text) { toClient.append(text); });
    RelayBridge *bridge = connectClient();
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->request().url().path(), "/kelvaro/bridge");
    EXPECT_EQ(relay.bridges(), QList<RelayBridge *>{bridge});
    // An accepted upgrade shows up in bridges() and not in requests().
    EXPECT_TRUE(relay.requests().isEmpty());

    client.sendTextMessage(R"({"token":"token-1"})");
    client.sendTextMessage(R"({"type":"ping"})");
    ASSERT_TRUE(waitUntil([&] { return bridge->received().size() == 2; }));
    EXPECT_EQ(bridge->receivedJson(0), Json({{"token", "token-1"}}));
    EXPECT_EQ(bridge->received()[1], R"({"type":"ping"})");

    bridge->send({{"type", "ready"}});
    ASSERT_TRUE(waitUntil([&] { return !toClient.isEmpty(); }));
    EXPECT_EQ(toClient, QStringList{R"({"type":"ready"})"});

    bridge->close(4009, "another instance");
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(int(client.closeCode()), 4009);
    EXPECT_EQ(client.closeReason(), "another instance");
    // The relay's side learns of the end on its own, so it is awaited separately from the
    // client's.
    EXPECT_TRUE(waitUntil([&] { return !bridge->isOpen(); }));
}

TEST_F(RelayBridgeTest, AFirstFrameLargerThanAnOpenRequestClosesTheBridgeAndLaterOnesMayBeLarger)
{
    RelayBridge *large = connectClient();
    ASSERT_NE(large, nullptr);
    // 102400 ASCII characters are as many bytes in UTF-8. The same size is sent again below as a
    // second frame, so only its place in the conversation differs.
    client.sendTextMessage(QString(100 * 1024, QLatin1Char('x')));
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // The refused frame is not counted. Reading the count here also means that the bridge object
    // must outlive its connection.
    EXPECT_EQ(large->frameCount(), 0);

    // The same client object connects anew and gets a new bridge, on which the small first frame
    // lifts the tighter limit.
    RelayBridge *named = connectClient();
    ASSERT_NE(named, nullptr);
    client.sendTextMessage(R"({"token":"t"})");
    client.sendTextMessage(QString(100 * 1024, QLatin1Char('x')));
    ASSERT_TRUE(waitUntil([&] { return named->frameCount() == 2; }));
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
}

TEST_F(RelayBridgeTest, ADroppedBridgeEndsWithoutACloseFrame)
{
    RelayBridge *bridge = connectClient();
    ASSERT_NE(bridge, nullptr);
    QSignalSpy clientGone(&client, &QWebSocket::disconnected);
    // QWebSocket::error is both a getter and a signal, so the overload has to be named.
    QSignalSpy failed(&client, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));

    bridge->drop();

    ASSERT_TRUE(waitUntil([&clientGone] { return !clientGone.isEmpty(); }));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].value<QAbstractSocket::SocketError>(), QAbstractSocket::RemoteHostClosedError);
}

TEST_F(RelayBridgeTest, AScriptedRouteRefusesTheUpgrade)
{
    // An upgrade begins as an ordinary GET, so a route for its path takes precedence over opening
    // a bridge.
    relay.route("GET", "/bridge", [](const RelayRequest &) { return RelayReply::json({{"detail", "no"}}, 403); });
    QSignalSpy failed(&client, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));

    // connectClient would wait for a bridge that never comes, so the client is only opened.
    openClient();

    ASSERT_TRUE(waitUntil([&failed] { return !failed.isEmpty(); }));
    EXPECT_TRUE(relay.bridges().isEmpty());
    // Answered by a route, the upgrade request is recorded like any other, unlike one that becomes
    // a bridge.
    ASSERT_EQ(relay.requests().size(), 1);
    EXPECT_EQ(relay.requests()[0].path, "/kelvaro/bridge");
    EXPECT_EQ(relay.requests()[0].header("Upgrade").toLower(), "websocket");
}

// A bridge client written by hand, to do what a WebSocket library does not: leave a message
// unfinished, and read nothing of what comes back.
struct HandBridge
{
    explicit HandBridge(const RelayDouble &relay)
    {
        socket.setSslConfiguration(QSslConfiguration::defaultConfiguration());
        // What the client leaves unread stays in the network's buffers.
        socket.setReadBufferSize(1024);
        socket.connectToHostEncrypted("127.0.0.1", quint16(relay.baseUrl().port()));
        upgraded = waitUntil([this] { return socket.isEncrypted(); });
        socket.write("GET /kelvaro/bridge HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        // Reads only the status line; the remaining headers and all later frames are left unread.
        // A failed handshake or another status leaves `upgraded` false.
        upgraded = upgraded && waitUntil([this] { return socket.canReadLine(); }) && socket.readLine().startsWith("HTTP/1.1 101");
    }

    // Sends a text frame, or one that continues the message begun when `continued`, the last of
    // its message when `last`, masked by a key of zeros as a client's must be.
    void text(const QByteArray &payload, bool last = true, bool continued = false)
    {
        // The high bit marks the last frame of a message, and the low bits are 1 for text or 0 for
        // a continuation. A whole message starts with 0x81, an unfinished one with 0x01, and a
        // further fragment that is not the last is 0x00.
        QByteArray frame(1, char((last ? 0x80 : 0) | (continued ? 0 : 1)));
        // Up to 125 bytes the length fits beside the mask bit. Above that, 126 announces two
        // length bytes, high byte first: 300 becomes 0x01 0x2c. Payloads must stay within 65535
        // bytes, as the longer form is not written.
        if (payload.size() < 126) {
            frame += char(0x80 | payload.size());
        } else {
            frame += char(0x80 | 126);
            frame += char(payload.size() >> 8);
            frame += char(payload.size() & 0xff);
        }
        // Masking is an exclusive or with the key, so four zero bytes leave the payload as it is
        // and it can be appended unchanged.
        socket.write(frame + QByteArray(4, '\0') + payload);
    }

    QSslSocket socket;
    // A constructor cannot use GoogleTest's fatal assertions, so the outcome is kept here for the
    // tests to check before they send frames.
    bool upgraded = false;
};

TEST_F(RelayDoubleTest, ABridgeMessageLeftUnfinishedIsCutOffAtTheDeadlineAndTold)
{
    ManualClock waits;
    relay.setHeadTimeout(30s, waits);
    QSignalSpy closed(&relay, &RelayDouble::connectionClosed);
    HandBridge idle(relay);
    ASSERT_TRUE(idle.upgraded);
    HandBridge unfinished(relay);
    ASSERT_TRUE(unfinished.upgraded);
    // Both bridges name themselves first, so that the deadline for a first frame cannot be what
    // closes either of them.
    for (HandBridge *client : {&idle, &unfinished})
        client->text(R"({"token":"t"})");
    ASSERT_TRUE(waitUntil([this] { return relay.bridges().size() == 2 && relay.bridges()[0]->frameCount() == 1 && relay.bridges()[1]->frameCount() == 1; }));
    RelayBridge *cut = relay.bridges()[1];

    unfinished.text(R"({"type":"snapshot",)", false);

    // Its fragments keep coming, but the message never ends.
    ASSERT_TRUE(waitUntil([&] {
        // Each poll sends one more fragment and moves the clock 10 s, so the third reaches the 30
        // s. The deadline must run from the start of the message: if every fragment renewed it,
        // steps of 10 s would never get there.
        unfinished.text(R"("x":1,)", false, true);
        waits.advance(10s);
        return !cut->isOpen();
    }));
    EXPECT_TRUE(relay.bridges()[0]->isOpen()) << "a bridge with no message begun stays";
    ASSERT_EQ(closed.size(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toString().contains(QStringLiteral("не закончил сообщение за 30 с"))) << closed.at(0).at(0).toString().toStdString();
}

TEST_F(RelayDoubleTest, OutputABridgeClientLeavesUnreadIsCutOffPastItsCapOrItsDeadline)
{
    ManualClock waits;
    relay.setHeadTimeout(30s, waits);
    // The cap is 1 MiB, the size of four of the 256 KiB pieces below; what the network's buffers
    // take in comes on top of that.
    relay.setUnsentLimit(1 << 20);
    QSignalSpy closed(&relay, &RelayDouble::connectionClosed);
    const QString piece(256 * 1024, QLatin1Char('x'));
    // The relay's side of the bridge `index` of `client`, once it named itself.
    const auto unreadBridge = [this](HandBridge &client, qsizetype index) -> RelayBridge * {
        client.text(R"({"token":"t"})");
        if (!client.upgraded || !waitUntil([&] { return relay.bridges().size() > index && relay.bridges()[index]->frameCount() == 1; }))
            return nullptr;
        return relay.bridges()[index];
    };

    // Frames sent as fast as the relay makes them: what the client leaves unread grows past the cap.
    HandBridge flooded(relay);
    RelayBridge *capped = unreadBridge(flooded, 0);
    ASSERT_NE(capped, nullptr);
    int sent = 0;
    ASSERT_TRUE(waitUntil([&] {
        // At most 400 pieces, about 100 MiB, so a cap that did not work would fail the wait
        // instead of filling memory without end.
        if (capped->isOpen() && sent++ < 400)
            capped->sendText(piece);
        return !capped->isOpen();
    }));
    ASSERT_EQ(closed.size(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toString().contains(QStringLiteral("не принял"))) << closed.at(0).at(0).toString().toStdString();

    // Frames under the cap that go nowhere: cut off once nothing went for the deadline.
    relay.setUnsentLimit(qint64(64) << 20);
    HandBridge stalled(relay);
    // Index 1, because the bridge cut off above keeps its place in the list.
    RelayBridge *silent = unreadBridge(stalled, 1);
    ASSERT_NE(silent, nullptr);
    for (int index = 0; index < 64; ++index)
        silent->sendText(piece);
    // The clock is advanced repeatedly because the network's buffers may still take some output at
    // first, and the deadline counts from the last progress.
    ASSERT_TRUE(waitUntil([&] {
        waits.advance(30s);
        return !silent->isOpen();
    }));
    ASSERT_EQ(closed.size(), 2);
    EXPECT_TRUE(closed.at(1).at(0).toString().contains(QStringLiteral("ничего не принял за 30 с"))) << closed.at(1).at(0).toString().toStdString();
}

TEST_F(RelayDoubleTest, AReplyItsClientLeavesUnreadIsClosedOnceNothingGoesForTheDeadline)
{
    ManualClock waits;
    relay.setHeadTimeout(30s, waits);
    // 16 MiB are meant to exceed what the buffers between the two sides take in, so that part of
    // the reply stays with the relay while the client reads no more than 1024 bytes.
    relay.route("GET", "/api/file", [](const RelayRequest &) { return RelayReply::raw(200, QByteArray(16 << 20, 'x'), "application/octet-stream"); });
    QSignalSpy closed(&relay, &RelayDouble::connectionClosed);
    QSslSocket unread;
    unread.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    unread.setReadBufferSize(1024);
    unread.connectToHostEncrypted("127.0.0.1", quint16(relay.baseUrl().port()));
    ASSERT_TRUE(waitUntil([&unread] { return unread.isEncrypted(); }));
    unread.write("GET /kelvaro/api/file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The request has to be complete before the clock moves, or its own arrival deadline could
    // close the connection with a different message.
    ASSERT_TRUE(waitUntil([this] { return relay.requestsTo("/api/file").size() == 1; }));

    ASSERT_TRUE(waitUntil([&] {
        waits.advance(30s);
        return !closed.isEmpty();
    }));
    EXPECT_TRUE(closed.at(0).at(0).toString().contains(QStringLiteral("ничего не принял из ответа за 30 с")))
        << closed.at(0).at(0).toString().toStdString();
}

// A program built on OpenSSL, run as a child, trusts the double through SSL_CERT_FILE alone.
TEST(RelayDoubleChild, TrustsTheAuthorityThroughTheStandardVariable)
{
    const QString openssl = QStandardPaths::findExecutable("openssl");
    ASSERT_FALSE(openssl.isEmpty()) << "openssl is in the set-up's package list";
    // The untrusted run is the control: without it, a child that accepted any certificate would
    // pass.
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        RelayDouble relay;
        relay.route("GET", "/api/health", [](const RelayRequest &) { return RelayReply::json({{"ok", true}}); });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both variables are cleared so that trust settings inherited from the machine cannot
        // decide the result.
        environment.remove("SSL_CERT_DIR");
        environment.remove("SSL_CERT_FILE");
        if (trusted)
            environment.insert("SSL_CERT_FILE", relay.authority().certificateFile());
        QProcess child;
        child.setProcessEnvironment(environment);
        // s_client normally goes on after a failed verification; -verify_return_error makes it
        // stop. -quiet keeps session details out of the output and also stops the end of input
        // from ending the connection before the answer arrives.
        child.start(openssl, {"s_client", "-connect", QString("127.0.0.1:%1").arg(relay.baseUrl().port()),
                              "-verify_return_error", "-verify_ip", "127.0.0.1", "-quiet"});
        child.write("GET /kelvaro/api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        child.closeWriteChannel();

        // The relay closes the connection after its answer, as keep-alive was not turned on, and
        // that ends the trusted child. The untrusted one ends at the failed handshake.
        ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }));
        const QByteArray output = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode() == 0, trusted) << child.readAllStandardError().toStdString();
        EXPECT_EQ(output.startsWith("HTTP/1.1 200 OK\r\n") && output.endsWith(R"({"ok":true})"), trusted);
        // Without trust the child gives up before sending its request, so nothing is recorded.
        EXPECT_EQ(relay.requests().size(), trusted ? 1 : 0);
    }
}

// A relay that outlives its process comes back at the same address with the same authority, so
// its clients' stored address and trust still hold; its server key is this user's alone.
TEST(RelayDoubleKept, ARelayStartedAgainOnItsFolderHasTheSameAddressAndAuthority)
{
    TempDir folder;
    QUrl base;
    QByteArray authority;
    {
        // Port 0 lets the system pick a free port, which the second relay is then given
        // explicitly. The inner block ends this relay first, so the port and folder are free
        // again.
        RelayDouble first(folder / "authority", 0);
        base = first.baseUrl();
        authority = first.authority().certificate().toPem();
    }
    // The mask leaves only the read bits of group and others, and both must be unset.
    EXPECT_EQ(QFile::permissions(QString::fromStdString((folder / "authority" / "server-key.pem").string()))
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    RelayDouble again(folder / "authority", quint16(base.port()));
    EXPECT_EQ(again.baseUrl(), base);
    EXPECT_EQ(again.authority().certificate().toPem(), authority);
    EXPECT_EQ(again.authority().certificateFile(), QString::fromStdString((folder / "authority" / "authority.pem").string()));
    again.authority().trustInThisProcess();
    again.route("GET", "/api/health", [](const RelayRequest &) { return RelayReply::json({{"ok", true}}); });
    EXPECT_EQ(probe(again.baseUrl().resolved(QUrl("api/health"))).status, 200);
    // The relay above is still listening on this port, so the constructor has to throw rather than
    // give back a relay that cannot be reached.
    EXPECT_THROW(RelayDouble(folder / "authority", quint16(base.port())), std::runtime_error)
        << "a second relay on a taken address says so";
}

// The server certificate a TLS client of `relay` meets now, whatever its dates.
QSslCertificate servedCertificate(const RelayDouble &relay)
{
    QSslSocket client;
    // Verification is off because the certificate may be untrusted by this process or dated by a
    // manual clock, and it is wanted all the same.
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(relay.baseUrl().port()));
    // On a timeout the result is a null certificate, whose PEM text is empty and so equals no
    // certificate file that has content.
    if (!waitUntil([&client] { return client.isEncrypted(); }))
        return {};
    return client.peerCertificate();
}

// Whether `issuer`'s key signed `certificate`, its dates aside.
bool signedBy(const QSslCertificate &certificate, const QSslCertificate &issuer)
{
    const QByteArray certificateDer = certificate.toDer();
    const QByteArray issuerDer = issuer.toDer();
    // d2i_X509 moves the pointer it is given, so it gets these separate pointers; the byte arrays
    // must live until parsing is done.
    const auto *certificateBytes = reinterpret_cast<const unsigned char *>(certificateDer.constData());
    const auto *issuerBytes = reinterpret_cast<const unsigned char *>(issuerDer.constData());
    const std::unique_ptr<X509, decltype(&X509_free)> parsed(d2i_X509(nullptr, &certificateBytes, long(certificateDer.size())), &X509_free);
    const std::unique_ptr<X509, decltype(&X509_free)> parsedIssuer(d2i_X509(nullptr, &issuerBytes, long(issuerDer.size())), &X509_free);
    // False also when either certificate cannot be parsed. X509_verify checks the signature alone
    // and can return a negative value on errors, so only 1 counts. The public key is borrowed from
    // the issuer and must not be freed.
    return parsed && parsedIssuer && X509_verify(parsed.get(), X509_get0_pubkey(parsedIssuer.get())) == 1;
}

// A file that cannot be opened reads as empty, the same as one with no content.
QByteArray fileText(const std::filesystem::path &path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A relay left running renews its server certificate before it lapses, under the authority its
// clients already trust, and serves the new one to the connections that follow.
TEST(RelayDoubleKept, RenewsItsServerCertificateWhileRunningUnderTheSameAuthority)
{
    TempDir folder;
    // Starts at the real present time, so the dates of the first certificate match the actual
    // calendar, and moves on only when advanced.
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    RelayDouble relay(folder / "authority", 0, clock);
    const QByteArray authority = fileText(folder / "authority" / "authority.pem");
    const QByteArray first = fileText(folder / "authority" / "server.pem");
    const QDateTime firstExpiry = relay.authority().serverExpiry();
    ASSERT_EQ(servedCertificate(relay).toPem(), first);
    // The age in days at which the certificate becomes due: its validity less the margin kept
    // before expiry.
    const qint64 untilDue = LoopbackAuthority::serverValidityDays - LoopbackAuthority::renewalMarginDays;

    // Stops a day short of the due time, where file and served certificate must both be unchanged.
    clock.advance(std::chrono::days(untilDue - 1));
    EXPECT_EQ(fileText(folder / "authority" / "server.pem"), first) << "not yet due";
    EXPECT_EQ(servedCertificate(relay).toPem(), first);

    // Now a day past the due time, so the renewal falls within this step. Checking both the file
    // and a new connection shows that the running server switched over without a restart.
    clock.advance(std::chrono::days(2));
    const QByteArray renewed = fileText(folder / "authority" / "server.pem");
    EXPECT_NE(renewed, first);
    EXPECT_EQ(servedCertificate(relay).toPem(), renewed);
    // Renewal cannot come before day untilDue - 1, where the old certificate was still in place,
    // so the new expiry must be later than the old one by more than that.
    EXPECT_GT(relay.authority().serverExpiry(), firstExpiry.addDays(untilDue - 1));
    EXPECT_EQ(fileText(folder / "authority" / "authority.pem"), authority);
    // An unchanged authority file alone would not prove who signed the new certificate, so its
    // signature is checked against that authority.
    EXPECT_TRUE(signedBy(QSslCertificate(renewed, QSsl::Pem), relay.authority().certificate()));
}

// A relay started again long after its server certificate lapsed keeps the authority its clients
// trust and issues a new server certificate.
TEST(RelayDoubleKept, StartedAgainLaterItKeepsTheAuthorityAndIssuesANewServerCertificate)
{
    TempDir folder;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QByteArray authority;
    QByteArray server;
    {
        // The first relay lives 60 days in the past, 5,184,000,000 ms, so the server certificate
        // it leaves in the folder is dated from then.
        ManualClock clock(now - std::chrono::milliseconds(std::chrono::days(60)).count());
        RelayDouble first(folder / "authority", 0, clock);
        authority = fileText(folder / "authority" / "authority.pem");
        server = fileText(folder / "authority" / "server.pem");
    }
    // No manual clock this time: the second relay judges the stored certificate by the present
    // date.
    RelayDouble again(folder / "authority", 0);
    EXPECT_EQ(fileText(folder / "authority" / "authority.pem"), authority);
    EXPECT_NE(fileText(folder / "authority" / "server.pem"), server);
    again.authority().trustInThisProcess();
    again.route("GET", "/api/health", [](const RelayRequest &) { return RelayReply::json({{"ok", true}}); });
    const ProbeReply reply = probe(again.baseUrl().resolved(QUrl("api/health")));
    EXPECT_EQ(reply.status, 200);
    // No TLS errors means that the new certificate is valid today and chains to the authority kept
    // from the first run.
    EXPECT_TRUE(reply.sslErrors.isEmpty());
}

} // namespace
} // namespace brevanta::test
