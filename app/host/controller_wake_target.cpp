#include "app/host/controller_wake_target.h"

#include "app/host/kelvaro_controller.h"

namespace brevanta {

ControllerWakeTarget::ControllerWakeTarget(KelvaroController &controller) : m_controller(controller) {}

bool ControllerWakeTarget::busy() const
{
    return m_controller.state().busy;
}

bool ControllerWakeTarget::uncertain() const
{
    return m_controller.state().uncertain;
}

bool ControllerWakeTarget::connecting() const
{
    return m_controller.state().connecting;
}

bool ControllerWakeTarget::switchingProject() const
{
    return m_controller.state().switchingProject;
}

bool ControllerWakeTarget::confirmationRequired() const
{
    return m_controller.state().confirmationRequired;
}

bool ControllerWakeTarget::connected() const
{
    return m_controller.state().connected;
}

bool ControllerWakeTarget::authenticated() const
{
    return m_controller.state().authenticated;
}

bool ControllerWakeTarget::nativeTurnPending() const
{
    return m_controller.nativeTurnPending();
}

std::optional<QString> ControllerWakeTarget::powerTestId() const
{
    return m_controller.state().powerTestId;
}

bool ControllerWakeTarget::powerTransitionActive() const
{
    return m_controller.state().powerTransitionActive;
}

void ControllerWakeTarget::beginPowerTransition(const QString &testId)
{
    m_controller.beginPowerTransition(testId);
}

void ControllerWakeTarget::endPowerTransition(const QString &testId)
{
    m_controller.endPowerTransition(testId);
}

void ControllerWakeTarget::holdPowerTransition(const QString &testId)
{
    m_controller.holdPowerTransition(testId);
}

QString ControllerWakeTarget::directory() const
{
    return m_controller.state().directory;
}

std::optional<QString> ControllerWakeTarget::selectedProjectId() const
{
    return m_controller.project() ? m_controller.state().selectedId : std::nullopt;
}

std::optional<QString> ControllerWakeTarget::selectedThreadId() const
{
    const KelvaroProject *selected = m_controller.project();
    return selected ? selected->threadId : std::nullopt;
}

QString ControllerWakeTarget::projectDirectory() const
{
    return m_controller.projectDirectory();
}

QCoro::Task<JsonObject> ControllerWakeTarget::requestAgent(QString method, JsonObject params)
{
    return m_controller.requestAgent(std::move(method), std::move(params));
}

} // namespace brevanta
