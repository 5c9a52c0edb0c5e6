#include "tests/app/network/link_fixture.h"

#include "tests/support/app/wait_until.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

const QString validationText = QStringLiteral("Проверьте имя аккаунта, пароль и название устройства.");
const QString badReply = QStringLiteral("Некорректный ответ сервера");

// Plain HTTP on 127.0.0.1 answering every request with one JSON object: the relay of a developer's
// own machine, which needs no TLS.
class PlainHttpServer
{
public:
    PlainHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                received += socket->readAll();
                if (!received.contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                              "Connection: close\r\n\r\n{\"plain\":1}");
                socket->disconnectFromHost();
            });
        });
    }

    quint16 port() const { return m_server.serverPort(); }

    QByteArray received;

private:
    QTcpServer m_server;
};

using NetworkLinkCallTest = LinkTest;

TEST_F(NetworkLinkCallTest, ResolvesPathsUnderTheBaseWithTheBearerToken)
{
    link.setStateForTest({.token = QStringLiteral("token-0123456789abcdef")});
    relay.route("GET", "/api/*", [](const RelayRequest &) { return RelayReply::json({{"ok", true}}); });
    relay.route("GET", "/api/auth/flows", [](const RelayRequest &) { return RelayReply::json({{"ok", true}}); });
    const struct
    {
        QString path;
        QString sentPath;
        QString sentQuery;
    } cases[] = {
        {"/api/auth/flows", "/kelvaro/api/auth/flows", ""},
        {"api/me", "/kelvaro/api/me", ""},
        {"/api/me", "/kelvaro/api/me", ""},
        {"/api/dictations?host_id=h1", "/kelvaro/api/dictations", "host_id=h1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(runTask(link.call(c.path)), (JsonObject{{"ok", true}}));
        const RelayRequest &sent = relay.requests().last();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.path, c.sentPath);
        EXPECT_EQ(sent.query, c.sentQuery);
        EXPECT_EQ(sent.header("Authorization"), "Bearer token-0123456789abcdef");
        EXPECT_TRUE(sent.body.isEmpty());
        EXPECT_TRUE(sent.header("Content-Type").isEmpty());
    }
}

TEST_F(NetworkLinkCallTest, ABodyMakesAJsonPostAndNoTokenNoAuthorization)
{
    relay.route("POST", "/api/register", [](const RelayRequest &request) { return RelayReply::json(request.json()); });

    const JsonObject empty = runTask(link.call(QStringLiteral("/api/register"), JsonObject()));
    const JsonObject named = runTask(link.call(QStringLiteral("/api/register"), JsonObject{{"username", "Жанна"}}));

    EXPECT_EQ(empty, JsonObject());
    EXPECT_EQ(named, (JsonObject{{"username", "Жанна"}}));
    ASSERT_EQ(relay.requests().size(), 2);
    EXPECT_EQ(relay.requests()[0].method, "POST");
    EXPECT_EQ(relay.requests()[0].body, "{}");
    EXPECT_EQ(relay.requests()[1].body, QByteArray(R"({"username":"Жанна"})"));
    EXPECT_EQ(relay.requests()[1].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(relay.requests()[1].header("Authorization").isEmpty());
}

TEST_F(NetworkLinkCallTest, AnArrayReplyBecomesItems)
{
    const struct
    {
        const char *reply;
        JsonObject result;
    } cases[] = {
        {"[]", {{"items", Json::array()}}},
        {R"([1,{"id":"d1"}])", {{"items", Json::array({1, {{"id", "d1"}}})}}},
        {R"({"id":"d1","n":2})", {{"id", "d1"}, {"n", 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        answer("GET", "/api/devices", RelayReply::raw(200, c.reply, "application/json"));
        EXPECT_EQ(runTask(link.call(QStringLiteral("/api/devices"))), c.result);
    }
}

TEST_F(NetworkLinkCallTest, FailedStatusesAndUnreadableRepliesFail)
{
    const struct
    {
        const char *name;
        RelayReply reply;
        bool relayFailure;
        int status;
        QString message;
    } cases[] = {
        {"field validation", RelayReply::json({{"detail", Json::array({{{"loc", "password"}}})}}, 422), true, 422, validationText},
        {"no detail", RelayReply::json(Json::object(), 500), true, 500, "Ошибка сервера"},
        {"null detail", RelayReply::json({{"detail", nullptr}}, 401), true, 401, "Ошибка сервера"},
        {"blank detail", RelayReply::json({{"detail", " \n"}}, 401), true, 401, "Ошибка сервера"},
        {"text detail", RelayReply::notFound(), true, 404, "Not Found"},
        {"object detail", RelayReply::json({{"detail", {{"code", 7}}}}, 409), true, 409, R"({"code":7})"},
        {"redirect", RelayReply::redirect(302, "https://127.0.0.1:1/kelvaro/api/me"), true, 302, "Ошибка сервера"},
        {"html page", RelayReply::raw(502, "<html>down</html>", "text/html"), false, 0, badReply},
        {"empty body", RelayReply::raw(200, {}, "application/json"), false, 0, badReply},
        {"bare number", RelayReply::raw(200, "42", "application/json"), false, 0, badReply},
        {"not UTF-8", RelayReply::raw(200, "{\"a\":\"\xff\"}", "application/json"), false, 0, badReply},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET", "/api/me", c.reply);
        const qsizetype before = relay.requests().size();

        const Thrown thrown = thrownBy(link.call(QStringLiteral("/api/me")));

        EXPECT_TRUE(thrown.thrown);
        EXPECT_EQ(thrown.relay, c.relayFailure);
        EXPECT_EQ(thrown.status, c.status);
        EXPECT_EQ(thrown.message, c.message);
        // Nothing is retried and no redirect is followed.
        EXPECT_EQ(relay.requests().size(), before + 1);
    }
}

TEST_F(NetworkLinkCallTest, PlainHttpOnlyToThisMachine)
{
    PlainHttpServer plain;
    for (const QString host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host.toStdString());
        link.setStateForTest({.base = QUrl(QStringLiteral("http://%1:%2/kelvaro/").arg(host).arg(plain.port()))});
        EXPECT_EQ(runTask(link.call(QStringLiteral("/api/me"))), (JsonObject{{"plain", 1}}));
        EXPECT_TRUE(plain.received.startsWith("GET /kelvaro/api/me HTTP/1.1\r\n"));
        plain.received.clear();
    }

    link.setStateForTest({.base = QUrl(QStringLiteral("http://127.0.0.2:%1/kelvaro/").arg(plain.port()))});
    EXPECT_EQ(thrownBy(link.call(QStringLiteral("/api/me"))).message, "Для удалённого сервера нужен HTTPS");
    link.setStateForTest({.base = QUrl(QStringLiteral("http://relay.example/kelvaro/"))});
    EXPECT_EQ(thrownBy(link.call(QStringLiteral("/api/register"), JsonObject())).message,
              "Для удалённого сервера нужен HTTPS");
    EXPECT_TRUE(plain.received.isEmpty());
}

TEST_F(NetworkLinkCallTest, APostWhoseConnectionDropsIsSentOnce)
{
    answer("POST", "/api/transfers", RelayReply::dropped());

    const Thrown thrown = thrownBy(link.call(QStringLiteral("/api/transfers"), JsonObject{{"name", "a.txt"}}));

    EXPECT_TRUE(thrown.thrown);
    EXPECT_FALSE(thrown.relay);
    EXPECT_EQ(requestsTo("/api/transfers").size(), 1);
}

TEST_F(NetworkLinkCallTest, AnAnswerOverTheCapIsRefused)
{
    answer("GET", "/api/history", RelayReply::raw(200, "[" + QByteArray(32 << 20, ' ') + "]", "application/json"));
    answer("GET", "/api/small", RelayReply::raw(200, "[" + QByteArray((32 << 20) - 2, ' ') + "]", "application/json"));

    EXPECT_EQ(thrownBy(link.call(QStringLiteral("/api/history"))).message, "Ответ сервера слишком большой");
    EXPECT_EQ(runTask(link.call(QStringLiteral("/api/small"))), (JsonObject{{"items", Json::array()}}));
}

TEST_F(NetworkLinkCallTest, ASilentRelayTimesOut)
{
    relay.route("GET", "/api/me", [](const RelayRequest &) {
        RelayReply reply = RelayReply::json({{"late", true}});
        reply.delay = 60s;
        return reply;
    });
    QCoro::Task<JsonObject> calling = link.call(QStringLiteral("/api/me"));
    // The answer's delay and the wait for the response head.
    ASSERT_TRUE(waitUntil([this] { return relay.requests().size() == 1 && clock.activeTimers() == 2; }, 60s));

    clock.advance(15s);
    // Under load the exchange may still be waiting for its request to count as sent; the wait
    // for the head then starts its own 15 s, and one more step has to pass it.
    ASSERT_TRUE(waitUntil([&] { return calling.isReady() || clock.activeTimers() == 2; }, 60s));
    if (!calling.isReady())
        clock.advance(15s);

    const Thrown thrown = thrownBy(std::move(calling));
    EXPECT_EQ(thrown.message, "Сервер не ответил вовремя");
    EXPECT_FALSE(thrown.relay);
}

TEST_F(NetworkLinkCallTest, DeleteNeedsA200)
{
    link.setStateForTest({.token = QStringLiteral("token-0123456789abcdef")});
    answer("DELETE", "/api/transfers/*", RelayReply::json({{"deleted", true}}));
    answer("DELETE", "/api/transfers/gone", RelayReply::raw(204, {}, "application/json"));

    runTask(link.callDelete(QStringLiteral("/api/transfers/t1")));
    const Thrown refused = thrownBy(link.callDelete(QStringLiteral("/api/transfers/gone")));

    ASSERT_EQ(requestsTo("/api/transfers/t1").size(), 1);
    EXPECT_EQ(requestsTo("/api/transfers/t1")[0].header("Authorization"), "Bearer token-0123456789abcdef");
    EXPECT_EQ(refused.message, "Удаление не выполнено (204)");
    link.setStateForTest({.base = QUrl(QStringLiteral("ftp://127.0.0.1/kelvaro/"))});
    EXPECT_EQ(thrownBy(link.callDelete(QStringLiteral("/api/transfers/t1"))).message, "Нужен HTTPS");
}

} // namespace
} // namespace brevanta::test
