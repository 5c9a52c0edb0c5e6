#pragma once

#include "tests/support/broker_process.h"
#include "tests/support/temp_dir.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace brevanta::test {

// A data directory whose broker directory "security-v1" is provisioned for device `device`
// ("dev1" unless named) in network "net1", and the real keystead serving it between serve() and
// stop(). A broker still running at the end is killed by its pid.
class ProvisionedBroker
{
public:
    explicit ProvisionedBroker(const std::string &device = "dev1");

    const std::filesystem::path &data() const { return m_temp.path(); }
    std::filesystem::path security() const { return data() / "security-v1"; }
    // The profile directory `name` of the data directory, made when missing.
    QString profile(const std::string &name) const;

    void serve();
    // The program serve() starts from now on in this process: a test build of the broker, or the
    // shipped keystead again when empty.
    static void setServeProgram(std::string program);
    // Stops the broker as its service manager would, and waits for it to end.
    void stop();

    // What `keystead --audit-profile` reports of a private copy of the broker directory, which
    // the serving broker keeps locked.
    nlohmann::json auditCopy() const;

private:
    TempDir m_temp;
    std::unique_ptr<keystead::test::BrokerProcess> m_broker;
};

} // namespace brevanta::test
