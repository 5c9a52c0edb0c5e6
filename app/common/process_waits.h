#pragma once

#include <QPointer>
#include <QProcess>

#include <qcoro/qcorotask.h>

namespace brevanta {

// Resumes once `process` is no longer starting (it runs, or it failed to start), or is gone.
QCoro::Task<> untilProcessStarted(QPointer<QProcess> process);

// Resumes once `process` has ended or never started, or is gone.
QCoro::Task<> untilProcessEnded(QPointer<QProcess> process);

} // namespace brevanta
