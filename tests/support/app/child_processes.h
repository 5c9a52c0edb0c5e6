#pragma once

#include <QByteArrayView>

#include <chrono>

namespace brevanta::test {

// Waits on the event loop until every child process of this test has ended, for at most
// `limit` (then throws), so that a test can remove the folders a child was still writing to; then
// lets the waits on those children resume.
void waitForChildProcessesToEnd(std::chrono::milliseconds limit = std::chrono::seconds(20));

// Ends each child process of this test whose command line contains `text` (SIGTERM), as its user
// would close it, then waits as waitForChildProcessesToEnd().
void endChildProcesses(QByteArrayView text, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Whether a child process of this test still runs a command line that contains `text`, or has
// ended without this process having taken its end yet.
bool childProcessRuns(QByteArrayView text);

} // namespace brevanta::test
