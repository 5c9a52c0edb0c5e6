#pragma once

#include <QByteArrayView>

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace brevanta::test {

// Waits on the event loop until every child process of this test has ended, for at most
// `limit` (then throws), so that a test can remove the folders a child was still writing to; then
// lets the waits on those children resume.
void waitForChildProcessesToEnd(std::chrono::milliseconds limit = std::chrono::seconds(20));

// Ends each of `pids` that is still a child process of this test (SIGTERM), as its user would
// close it, then waits as waitForChildProcessesToEnd(). A pid that is no longer a child is left
// alone: once its end was taken, another process may hold the number.
void endChildProcesses(const std::vector<pid_t> &pids, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The process ids a fake program wrote to `text`, one a line.
std::vector<pid_t> processIdsIn(const std::string &text);

// Whether a child process of this test still runs a command line that contains `text`, has not
// yet started its own program (between fork and exec), or has ended without this process having
// taken its end yet.
bool childProcessRuns(QByteArrayView text);

} // namespace brevanta::test
