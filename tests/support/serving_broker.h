#pragma once

#include <filesystem>
#include <memory>

#include "tests/support/broker_process.h"
#include "tests/support/temp_dir.h"

namespace keystead::test {

// The real keystead serving a broker directory it provisioned for device "dev1" in network
// "net1"; stopped with SIGTERM when this goes away. Throws when it does not start.
struct ServingBroker
{
    brevanta::test::TempDir temp;
    std::filesystem::path dir = temp / "security-v1";
    std::unique_ptr<BrokerProcess> broker;

    ServingBroker();
    ~ServingBroker();
    ServingBroker(const ServingBroker &) = delete;
    ServingBroker &operator=(const ServingBroker &) = delete;

    std::filesystem::path socket() const { return broker->socket(); }
};

} // namespace keystead::test
