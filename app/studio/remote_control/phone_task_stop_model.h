#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

// The remote control's stop button without a window. It asks the relay to stop a job only on a
// press while ready, never repeats a stop on its own, and after an unanswered stop only offers to
// check the state until another job is given.
class PhoneTaskStopModel : public QObject
{
    Q_OBJECT

public:
    enum class Phase { Ready, Sending, Requested, Unknown };

    // Sends the stop of a job; fails when the relay did not accept it.
    using Stop = std::function<QCoro::Task<>(QString jobId)>;
    using Refresh = std::function<QCoro::Task<>()>;

    static inline const QString key = QStringLiteral("phone-stop-codex");

    PhoneTaskStopModel(Stop onStop, Refresh onRefresh, QObject *parent = nullptr);

    // The owner's inputs; another job id starts again at Ready.
    void setInputs(std::optional<QString> jobId, bool enabled);

    Phase phase() const { return m_phase; }
    const std::optional<QString> &jobId() const { return m_jobId; }
    QString label() const;
    QString toolTip() const;
    bool pressable() const;

    QCoro::Task<> press();

signals:
    void changed();

private:
    void setPhase(Phase phase);

    Stop m_onStop;
    Refresh m_onRefresh;
    std::optional<QString> m_jobId;
    bool m_enabled = false;
    Phase m_phase = Phase::Ready;
};

} // namespace brevanta
