#pragma once

#include "app/common/completion.h"
#include "app/common/write_sequence.h"
#include "app/course/progress.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace brevanta {

// The progress files in one directory: progress.json, a copy of the previous good file in
// progress.backup.json and of a damaged one in progress.damaged.json. Saves run one after
// another, off the event loop, in the order they were asked for.
class ProgressStore
{
public:
    // How long the end of the store waits for a save that is writing.
    static constexpr std::chrono::seconds finalWriteLimit{5};

    explicit ProgressStore(QString directory);
    // Writes the newest progress asked for, when no save wrote it yet: the event loop that
    // would run the queued saves may already have ended.
    virtual ~ProgressStore();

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
    // Shared with the saves under way, which may outlive the store.
    std::shared_ptr<WriteSequence> m_writes;
    // The text of the newest save asked for.
    QByteArray m_newest;
};

} // namespace brevanta
