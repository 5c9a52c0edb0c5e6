#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace keystead::test {

// The real keystead serving a broker directory: started, and ready once its socket is
// in place with its final mode. The process is killed by pid when this goes away.
class BrokerProcess
{
public:
    explicit BrokerProcess(const std::filesystem::path &directory, std::vector<std::string> extraArguments = {});
    // `program` serving `directory` on a socket of its own, as protected mode does.
    BrokerProcess(const std::string &program, const std::filesystem::path &directory,
                  const std::filesystem::path &socket, std::vector<std::string> extraArguments);

    // Waits until the socket listens; false when the process ended first or `limit` passed.
    [[nodiscard]] bool waitUntilListening(std::chrono::milliseconds limit = std::chrono::seconds(20));

    ChildProcess &process() { return m_process; }
    const std::filesystem::path &socket() const { return m_socket; }

private:
    std::filesystem::path m_socket;
    ChildProcess m_process;
};

} // namespace keystead::test
