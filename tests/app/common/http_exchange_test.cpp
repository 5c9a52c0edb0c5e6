/*
 * Runs HTTP exchanges against two local servers: a relay double whose held route answers when the
 * manual clock moves, and a plain keep-alive server that can drop a request unanswered. An
 * exchange sends its request without waiting for head() to be called; the tests then await head()
 * and after it body(). The ends forced from outside are told apart: abortAll() and closing shared
 * connections fail the waiters, while abandonAll() leaves them suspended for good. In each of
 * these cases the exchange itself reports the closed connection or the loop is shown to serve new
 * requests afterwards.
 */
#include "app/common/http_exchange.h"

#include "app/common/failures.h"
#include "app/common/http_connections.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// Requests the relay double holds for a minute of the manual clock, so they stay running until
// the test moves it, and one it answers at once.
class HttpExchangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        relay.authority().trustInThisProcess();
        relay.route("GET", "/held", [](const RelayRequest &) {
            RelayReply held = RelayReply::json({{"ok", true}});
            held.delay = 1min;
            return held;
        });
        relay.route("GET", "/now", [](const RelayRequest &) { return RelayReply::json({{"ok", true}}); });
    }

    // A request answered at once, to the end of its body: the event loop runs meanwhile.
    QCoro::Task<QByteArray> answeredRequest()
    {
        // Lives in the coroutine's frame, so it lasts through both waits and goes when the task
        // ends.
        HttpExchange http(clock, HttpExchange::request(relay.baseUrl().resolved(QUrl("now"))), QByteArrayLiteral("GET"));
        QCoro::Task<> heading = http.head(1min);
        co_await std::move(heading);
        QCoro::Task<QByteArray> reading = http.body(1min, 100);
        co_return co_await std::move(reading);
    }

    // The owner is what abortAll() selects by; nullptr makes an exchange that belongs to nobody.
    // The caller holds the exchange.
    std::unique_ptr<HttpExchange> heldRequest(const QObject *owner)
    {
        auto exchange = std::make_unique<HttpExchange>(clock, HttpExchange::request(relay.baseUrl().resolved(QUrl("held"))),
                                                       QByteArrayLiteral("GET"));
        exchange->workFor(owner);
        return exchange;
    }

    // Awaits the head of `exchange`, noting that it resumed.
    static QCoro::Task<> awaitHead(HttpExchange &exchange, bool &resumed)
    {
        // The parameters are references, so the exchange and the flag must outlive the wait. A
        // failure is swallowed because being resumed at all is what counts: an answer and an error
        // both set the flag, and a wait that never ends leaves it false.
        try {
            QCoro::Task<> heading = exchange.head(2min);
            co_await std::move(heading);
        } catch (const Failure &) {
        }
        resumed = true;
    }

    // Declared before the relay, which is built from it and must be destroyed first.
    ManualClock clock;
    RelayDouble relay{clock};
};

// What both a failed waiter and a later status() report once the connection was closed from this
// side.
const QString aborted = QStringLiteral("Запрос прерван: соединение закрыто");

// Plain HTTP on 127.0.0.1 that keeps every connection open after its answer, as a relay may, or
// once told, closes the connection on the next request without answering it.
class KeepAliveServer
{
public:
    KeepAliveServer()
    {
        // Without a port given the system picks a free one, which address() reads back.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            ++connections;
            // One buffer for each connection, kept alive by the slot, since a request may arrive
            // over several reads.
            auto received = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                *received += socket->readAll();
                const qsizetype end = received->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // Lowered because header names may come in any case.
                const QByteArray head = received->left(end).toLower();
                // The one body these tests send is {}, two bytes long, so looking for that length
                // is enough here.
                const qsizetype length = head.contains("content-length: 2") ? 2 : 0;
                // The 4 is the blank line's \r\n\r\n. A POST whose `end` is 100 is complete at 106
                // bytes; until then the next read is awaited.
                if (received->size() < end + 4 + length)
                    return;
                // Everything before the first space is the method: "POST /now HTTP/1.1" gives
                // "POST".
                heads.append(received->left(received->indexOf(' ')));
                // Takes away just this request, so the buffer starts with the method of the next
                // one on the same connection.
                received->remove(0, end + 4 + length);
                if (closeUnanswered)
                    socket->abort();
                else
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
            });
        });
    }

    QUrl address() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/now").arg(m_server.serverPort())); }

    // Read at each complete request, so a test can set it while a connection is already open.
    bool closeUnanswered = false;
    int connections = 0;
    // The method of each request received.
    QList<QByteArray> heads;

private:
    // Declared last and so destroyed first: its sockets are its children and go with it while the
    // fields their slots use still exist.
    QTcpServer m_server;
};

// Makes one whole request over `connections`. The clock and the connections are held by reference
// and must outlive the task; the address, method and body are copied into its frame.
QCoro::Task<QByteArray> answerOn(Clock &clock, QUrl address, HttpConnections &connections,
                                 QByteArray method = QByteArrayLiteral("GET"), std::optional<QByteArray> body = std::nullopt)
{
    HttpExchange http(clock, HttpExchange::request(address), method, std::move(body), &connections);
    QCoro::Task<> heading = http.head(1min);
    co_await std::move(heading);
    QCoro::Task<QByteArray> reading = http.body(1min, 100);
    co_return co_await std::move(reading);
}

TEST(HttpConnectionsTest, AKeptConnectionServesTheNextRequestAndOneThatClosesUnansweredIsNeverSentAgain)
{
    // GET and DELETE may be repeated under HTTP's rules and POST may not, yet none of them may be
    // sent again here.
    const struct
    {
        QByteArray method;
        std::optional<QByteArray> body;
    } cases[] = {{"GET", std::nullopt}, {"DELETE", std::nullopt}, {"POST", QByteArray("{}")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        KeepAliveServer server;
        HttpConnections connections;
        Clock &clock = Clock::system();

        EXPECT_EQ(runTask(answerOn(clock, server.address(), connections, c.method, c.body), 10s), "{}");
        EXPECT_EQ(runTask(answerOn(clock, server.address(), connections, c.method, c.body), 10s), "{}");
        EXPECT_EQ(server.connections, 1);

        server.closeUnanswered = true;
        // The connection kept from the first two requests is still open, so the third goes out on
        // it and is cut off there.
        const QString failure = failureMessage([&] { runTask(answerOn(clock, server.address(), connections, c.method, c.body), 10s); });

        EXPECT_TRUE(failure.startsWith(QStringLiteral("Нет связи с сервером: "))) << failure.toStdString();
        // Two answered requests and the dropped one. A silent second try would add a fourth entry,
        // and on a new connection raise the count below to 2.
        EXPECT_EQ(server.heads, QList<QByteArray>(3, c.method));
        EXPECT_EQ(server.connections, 1);
    }
}

TEST_F(HttpExchangeTest, AbortingAnOwnersExchangesFailsTheirWaitersAndLeavesTheOthersRunning)
{
    QObject owner;
    QObject other;
    const std::unique_ptr<HttpExchange> mine = heldRequest(&owner);
    const std::unique_ptr<HttpExchange> theirs = heldRequest(&other);
    // Both requests must have arrived, so that the abort meets exchanges already under way.
    ASSERT_TRUE(waitUntil([this] { return relay.requests().size() == 2; }));
    // A QCoro task starts at once, so it is already waiting inside head() when the abort comes.
    QCoro::Task<> waiting = mine->head(2min);

    HttpExchange::abortAll(owner);

    EXPECT_EQ(failureMessage([&] { runTask(std::move(waiting), 10s); }), aborted);
    // The failure stays with the exchange: asking it later throws the same message the waiter got.
    EXPECT_EQ(failureMessage([&] { mine->status(); }), aborted);
    // Moves past the hold, so the relay answers the exchange that is still running.
    clock.advance(1min);
    runTask(theirs->head(2min), 10s);
    EXPECT_EQ(theirs->status(), 200);
    EXPECT_EQ(runTask(theirs->body(1s, 100), 10s), R"({"ok":true})");
}

TEST_F(HttpExchangeTest, AbandoningNeverResumesAWaiterEvenOfAnExchangeAbortedBefore)
{
    QObject owner;
    const std::unique_ptr<HttpExchange> owned = heldRequest(&owner);
    const std::unique_ptr<HttpExchange> unowned = heldRequest(nullptr);
    ASSERT_TRUE(waitUntil([this] { return relay.requests().size() == 2; }));
    bool ownedResumed = false;
    bool unownedResumed = false;
    {
#if defined(__SANITIZE_ADDRESS__)
        // These waits are never resumed, as the test shows: their frames stay for good.
        __lsan::ScopedDisabler neverResumed;
#endif
        // The returned task is dropped, which does not cancel it: the coroutine stays suspended in
        // head() on its own.
        awaitHead(*owned, ownedResumed);
        awaitHead(*unowned, unownedResumed);
    }

    // The owner stops, then goes before the event loop ran again.
    HttpExchange::abortAll(owner);
    // The loop has not run since the abort, so the owned waiter is failed but not yet resumed.
    // Abandoning has to call off that resumption too.
    HttpExchange::abandonAll();
    clock.advance(1min);
    // Whatever the loop still had queued for the exchanges runs meanwhile.
    EXPECT_EQ(runTask(answeredRequest(), 10s), R"({"ok":true})");

    EXPECT_FALSE(ownedResumed);
    EXPECT_FALSE(unownedResumed);
    // No waiter was told, but the exchange is over all the same and says so when asked.
    EXPECT_EQ(failureMessage([&] { unowned->status(); }), aborted);
}

TEST_F(HttpExchangeTest, ClosingSharedConnectionsFailsTheirExchangesAndLeavesThemUsable)
{
    HttpConnections connections;
    HttpExchange held(clock, HttpExchange::request(relay.baseUrl().resolved(QUrl("held"))), QByteArrayLiteral("GET"),
                      std::nullopt, &connections);
    ASSERT_TRUE(waitUntil([this] { return relay.requests().size() == 1; }));
    QCoro::Task<> waiting = held.head(2min);

    connections.close();

    EXPECT_EQ(failureMessage([&] { runTask(std::move(waiting), 10s); }), aborted);
    // `held` still exists here, so a closed exchange must stop counting as awaiting its answer
    // before it is destroyed.
    EXPECT_FALSE(HttpExchange::anyAwaitingAnswer());
    EXPECT_EQ(runTask(answerOn(clock, relay.baseUrl().resolved(QUrl("now")), connections), 10s), R"({"ok":true})");
}

} // namespace
} // namespace brevanta::test
