#include "tests/support/app/pending_work.h"

#include "app/common/http_exchange.h"
#include "tests/support/app/wait_until.h"

#include <QCoreApplication>
#include <QEvent>

namespace brevanta::test {

bool settlePendingWork(std::chrono::milliseconds limit)
{
    if (!waitUntil([] { return !HttpExchange::anyAwaitingAnswer(); }, limit))
        return false;
    // A failed wait resumes its chain on the event loop, and the chain's end may post more.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace brevanta::test
