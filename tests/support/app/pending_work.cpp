#include "tests/support/app/pending_work.h"

#include "app/common/http_exchange.h"
#include "app/network/network_link.h"
#include "app/trust/broker_connection.h"
#include "tests/support/app/wait_until.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

namespace brevanta::test {

namespace {

bool anyAwaitingAnswer()
{
    return HttpExchange::anyAwaitingAnswer() || BrokerConnection::anyAwaitingReply();
}

} // namespace

bool settlePendingWork(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(scaled(limit));
    do {
        if (!waitUntilDeadline([] { return !anyAwaitingAnswer(); }, deadline))
            return false;
        // A failed wait resumes its chain on the event loop, and the chain's end may post more,
        // or send a request of its own, which is then awaited in turn.
        for (int pass = 0; pass < 3; ++pass) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    } while (anyAwaitingAnswer());
    return true;
}

bool disposeAndSettle(NetworkLink &link)
{
    link.dispose();
    return settlePendingWork();
}

} // namespace brevanta::test
