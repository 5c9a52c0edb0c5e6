#pragma once

#include "app/common/clock.h"

#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace brevanta {

// A sound program no longer wanted is killed and deleted once it has ended, so that nothing
// blocks on it and no child is left running.
struct SoundProcessRetirement
{
    void operator()(QProcess *process) const;
};
using SoundProcess = std::unique_ptr<QProcess, SoundProcessRetirement>;

enum class SoundOutput { Read, Drop };

// Starts `program` with `arguments` directly (no shell); its error output is dropped, and so is
// its standard output unless the caller reads it.
SoundProcess startSoundProcess(const QString &program, const QStringList &arguments, SoundOutput output);

// Waits for `process` to end, at most `limit` on `clock`; true when it has ended (or is gone).
QCoro::Task<bool> waitForExit(QPointer<QProcess> process, Clock &clock, std::chrono::milliseconds limit);

// The process was started and exited on its own with status 0.
bool exitedCleanly(const QProcess &process);

} // namespace brevanta
