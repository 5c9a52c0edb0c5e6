#pragma once

#include <chrono>

namespace brevanta {
class NetworkLink;
}

namespace brevanta::test {

// Runs the event loop until no relay request or broker call awaits its answer and what the ends
// of the others queued has run. A fixture calls it in its TearDown, after it failed what its test
// left pending (a link's dispose(), a double's failPending()), so that no coroutine of the test
// stays suspended. False when a request or call still awaits its answer after `limit`.
[[nodiscard]] bool settlePendingWork(std::chrono::milliseconds limit = std::chrono::seconds(10));

// Ends the relay work `link` left running, as its owner does when it goes, and lets the failed
// chains end; false as settlePendingWork().
[[nodiscard]] bool disposeAndSettle(NetworkLink &link);

} // namespace brevanta::test
