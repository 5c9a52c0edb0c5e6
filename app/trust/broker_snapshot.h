#pragma once

#include "app/trust/scratch_directory.h"

#include <QString>

#include <memory>

namespace brevanta {

// Largest broker directory the upgrade copies for its audit.
constexpr int maxSnapshotEntries = 4096;
constexpr qint64 maxSnapshotBytes = 536870912;

// A private copy of the broker directory (directories and regular files, the socket
// "broker.sock" at its top left out) in a new "audit-" directory of `stagingDirectory`, so a new
// broker can audit the state the running one holds without taking its journal lock. Fails with
// "runtime_snapshot_limit", "runtime_snapshot_unsafe" (a symbolic link or another special
// file), "runtime_snapshot_mode", or the system's reason; the copy is gone after a failure and
// when the returned directory goes away.
std::unique_ptr<ScratchDirectory> wakeSnapshot(const QString &brokerDirectory, const QString &stagingDirectory);

} // namespace brevanta
