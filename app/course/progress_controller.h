#pragma once

#include "app/course/progress.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

class ProgressStore;

// The one owner of the course progress: every change goes through it, is saved at once and
// announced with changed(), as is the end of the newest save.
class ProgressController : public QObject
{
    Q_OBJECT

public:
    ProgressController(Progress progress, ProgressStore &store, QObject *parent = nullptr);

    const Progress &progress() const { return m_progress; }
    ProgressStore &store() const { return m_store; }
    // The text of the last save failure.
    const std::optional<QString> &error() const { return m_error; }
    // Whether the newest save has not finished yet.
    bool saving() const { return m_saving; }
    int generation() const { return m_generation; }

    // Changes the progress in place with `mutator` and saves it.
    void change(const std::function<void(Progress &)> &mutator);
    // Whether the lesson is complete: trainer passed, independent task ticked and every one of
    // its `count` checks ticked.
    bool completed(const QString &id, int count) const;
    // Replaces the progress with the parsed text and saves it; a text that does not parse fails
    // with the parser's error and changes nothing.
    void importProgress(const QByteArray &text);

signals:
    void changed();

private:
    QCoro::Task<> finishSave(QCoro::Task<> saving, int generation);

    Progress m_progress;
    ProgressStore &m_store;
    std::optional<QString> m_error;
    bool m_saving = false;
    int m_generation = 0;
};

} // namespace brevanta
