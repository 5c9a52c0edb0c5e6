#include "app/studio/remote_control/phone_task_stop_model.h"

#include <QPointer>

#include <exception>

namespace brevanta {

PhoneTaskStopModel::PhoneTaskStopModel(Stop onStop, Refresh onRefresh, QObject *parent)
    : QObject(parent)
    , m_onStop(std::move(onStop))
    , m_onRefresh(std::move(onRefresh))
{
}

void PhoneTaskStopModel::setInputs(std::optional<QString> jobId, bool enabled)
{
    const bool otherJob = jobId != m_jobId;
    if (!otherJob && enabled == m_enabled)
        return;
    m_jobId = std::move(jobId);
    m_enabled = enabled;
    if (otherJob)
        m_phase = Phase::Ready;
    emit changed();
}

QString PhoneTaskStopModel::label() const
{
    switch (m_phase) {
    case Phase::Sending:
    case Phase::Requested:
        return QStringLiteral("Стоп…");
    case Phase::Unknown:
        return QStringLiteral("Проверить");
    case Phase::Ready:
        break;
    }
    return QStringLiteral("Стоп");
}

QString PhoneTaskStopModel::toolTip() const
{
    if (!m_jobId)
        return QStringLiteral("У этой задачи нет доступного запроса остановки с пульта");
    if (m_phase == Phase::Requested)
        return QStringLiteral("Запрос отправлен. Ждём подтверждения остановки Codex");
    if (m_phase == Phase::Unknown)
        return QStringLiteral("Ответ не получен. Проверить состояние без повторной остановки");
    return QStringLiteral("Остановить текущую задачу Codex");
}

bool PhoneTaskStopModel::pressable() const
{
    return m_enabled && m_jobId && m_phase != Phase::Sending && m_phase != Phase::Requested;
}

void PhoneTaskStopModel::setPhase(Phase phase)
{
    m_phase = phase;
    emit changed();
}

QCoro::Task<> PhoneTaskStopModel::press()
{
    if (!pressable())
        co_return;
    const QPointer<PhoneTaskStopModel> alive(this);
    if (m_phase == Phase::Unknown) {
        try {
            QCoro::Task<> refreshing = m_onRefresh();
            co_await std::move(refreshing);
        } catch (const std::exception &) {
            // The owner's refresh shows its own failures.
        }
        co_return;
    }
    const QString job = *m_jobId;
    setPhase(Phase::Sending);
    bool accepted = true;
    try {
        QCoro::Task<> stopping = m_onStop(job);
        co_await std::move(stopping);
    } catch (const std::exception &) {
        accepted = false;
    }
    if (!alive || m_jobId != job)
        co_return;
    setPhase(accepted ? Phase::Requested : Phase::Unknown);
    if (!accepted)
        co_return;
    try {
        QCoro::Task<> refreshing = m_onRefresh();
        co_await std::move(refreshing);
    } catch (const std::exception &) {
    }
}

} // namespace brevanta
