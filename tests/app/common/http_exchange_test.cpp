#include "app/common/http_exchange.h"

#include "app/common/failures.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/relay_double.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"

#include <gtest/gtest.h>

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
        HttpExchange http(clock, HttpExchange::request(relay.baseUrl().resolved(QUrl("now"))), QByteArrayLiteral("GET"));
        QCoro::Task<> heading = http.head(1min);
        co_await std::move(heading);
        QCoro::Task<QByteArray> reading = http.body(1min, 100);
        co_return co_await std::move(reading);
    }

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
        try {
            QCoro::Task<> heading = exchange.head(2min);
            co_await std::move(heading);
        } catch (const Failure &) {
        }
        resumed = true;
    }

    ManualClock clock;
    RelayDouble relay{clock};
};

const QString aborted = QStringLiteral("Запрос прерван: соединение закрыто");

TEST_F(HttpExchangeTest, AbortingAnOwnersExchangesFailsTheirWaitersAndLeavesTheOthersRunning)
{
    QObject owner;
    QObject other;
    const std::unique_ptr<HttpExchange> mine = heldRequest(&owner);
    const std::unique_ptr<HttpExchange> theirs = heldRequest(&other);
    ASSERT_TRUE(waitUntil([this] { return relay.requests().size() == 2; }));
    QCoro::Task<> waiting = mine->head(2min);

    HttpExchange::abortAll(owner);

    EXPECT_EQ(failureMessage([&] { runTask(std::move(waiting), 10s); }), aborted);
    EXPECT_EQ(failureMessage([&] { mine->status(); }), aborted);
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
    awaitHead(*owned, ownedResumed);
    awaitHead(*unowned, unownedResumed);

    // The owner stops, then goes before the event loop ran again.
    HttpExchange::abortAll(owner);
    HttpExchange::abandonAll();
    clock.advance(1min);
    // Whatever the loop still had queued for the exchanges runs meanwhile.
    EXPECT_EQ(runTask(answeredRequest(), 10s), R"({"ok":true})");

    EXPECT_FALSE(ownedResumed);
    EXPECT_FALSE(unownedResumed);
    EXPECT_EQ(failureMessage([&] { unowned->status(); }), aborted);
}

} // namespace
} // namespace brevanta::test
