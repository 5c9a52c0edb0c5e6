#include "tests/support/serving_broker.h"

#include <signal.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace keystead::test {

ServingBroker::ServingBroker()
{
    RunToEnd(KEYSTEAD_BINARY, {"--provision", "--directory", dir.string(), "--device", "dev1", "--network", "net1"});
    broker = std::make_unique<BrokerProcess>(dir);
    if (!broker->waitUntilListening())
        throw std::runtime_error("the broker did not start: " + broker->process().err());
}

ServingBroker::~ServingBroker()
{
    broker->process().signal(SIGTERM);
    broker->process().wait(std::chrono::seconds(20));
}

} // namespace keystead::test
