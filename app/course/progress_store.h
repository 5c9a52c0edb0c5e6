#pragma once

#include "app/common/completion.h"
#include "app/course/progress.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace brevanta {

// The progress files in one directory: progress.json, a copy of the previous good file in
// progress.backup.json and of a damaged one in progress.damaged.json. Saves run one after
// another, off the event loop, in the order they were asked for.
class ProgressStore
{
public:
    explicit ProgressStore(QString directory);
    virtual ~ProgressStore() = default;

    const QString &directory() const { return m_directory; }
    QString file() const;
    QString backup() const;
    QString damaged() const;

    // Queues a save of the progress as it is now; completes when it is written, or fails with
    // the save's error.
    virtual QCoro::Task<> save(const Progress &progress);

    // progress.json, else the backup, else empty progress; never fails and writes nothing.
    QCoro::Task<Progress> load() const;

private:
    QString m_directory;
    // Completes when the last queued save has finished, however it ended.
    std::shared_ptr<Completion> m_pending;
};

} // namespace brevanta
