#include "tests/support/app/provisioned_broker.h"

#include "tests/support/child_process.h"

#include <signal.h>

#include <chrono>
#include <stdexcept>

namespace brevanta::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Directories and regular files only: the socket stays behind.
void copyPrivately(const fs::path &from, const fs::path &to)
{
    fs::create_directory(to);
    fs::permissions(to, fs::perms::owner_all);
    for (const fs::directory_entry &entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        if (entry.is_directory())
            copyPrivately(entry.path(), target);
        else if (entry.is_regular_file())
            fs::copy_file(entry.path(), target);
    }
}

std::string &serveProgram()
{
    static std::string program;
    return program;
}

keystead::test::Finished keystead(const std::vector<std::string> &arguments)
{
    return keystead::test::RunToEnd(KEYSTEAD_BINARY, arguments);
}

} // namespace

ProvisionedBroker::ProvisionedBroker(const std::string &device)
{
    const auto provisioned
        = keystead({"--provision", "--directory", security().string(), "--device", device, "--network", "net1"});
    if (provisioned.status != 0)
        throw std::runtime_error("provisioning failed: " + provisioned.err);
}

QString ProvisionedBroker::profile(const std::string &name) const
{
    fs::create_directories(data() / name);
    return QString::fromStdString((data() / name).string());
}

void ProvisionedBroker::serve()
{
    m_broker = serveProgram().empty()
                   ? std::make_unique<keystead::test::BrokerProcess>(security())
                   : std::make_unique<keystead::test::BrokerProcess>(serveProgram(), security(),
                                                                     security() / "broker.sock",
                                                                     std::vector<std::string>{});
    if (!m_broker->waitUntilListening())
        throw std::runtime_error("keystead did not start: " + m_broker->process().err());
}

void ProvisionedBroker::setServeProgram(std::string program)
{
    serveProgram() = std::move(program);
}

void ProvisionedBroker::stop()
{
    if (!m_broker)
        return;
    m_broker->process().signal(SIGTERM);
    m_broker->process().wait(20s);
    m_broker.reset();
}

nlohmann::json ProvisionedBroker::auditCopy() const
{
    TempDir copy;
    copyPrivately(security(), copy / "security-v1");
    const auto audit = keystead({"--audit-profile", "--directory", (copy / "security-v1").string()});
    if (audit.status != 0)
        throw std::runtime_error("the audit failed: " + audit.err);
    return nlohmann::json::parse(audit.out);
}

} // namespace brevanta::test
