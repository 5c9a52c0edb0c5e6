#pragma once

#include "app/common/json.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace brevanta {

// The logic of the page that inspects one computer's wake abilities on request and explains, in
// four rows and a closing note, what remote wake could use of them.
class RemoteWakePageModel : public QObject
{
    Q_OBJECT

public:
    // Yields the computer's inspection report.
    using Inspection = std::function<QCoro::Task<Json>()>;

    struct Row
    {
        QString title;
        QString text;
    };

    RemoteWakePageModel(QString deviceLabel, Inspection inspection, QObject *parent = nullptr);
    ~RemoteWakePageModel() override;

    // This computer's label and its own inspection, over the kernel's adapter query.
    static RemoteWakePageModel *forThisComputer(QObject *parent = nullptr);

    QString title() const;
    const std::optional<Json> &report() const { return m_report; }
    const std::optional<QString> &error() const { return m_error; }
    bool busy() const { return m_busy; }
    // The four rows of the last report; none without one.
    std::vector<Row> rows() const;
    static std::vector<Row> rows(const Json &report);

    // Runs the inspection; ignored while one runs.
    QCoro::Task<> check();

    static const QString intro;
    static const QString checkLabel;
    static const QString checkingLabel;
    static const QString closingNote;

signals:
    void changed();

private:
    QString m_deviceLabel;
    Inspection m_inspection;
    std::optional<Json> m_report;
    std::optional<QString> m_error;
    bool m_busy = false;
};

} // namespace brevanta
