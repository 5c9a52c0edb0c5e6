#pragma once

#include "app/wake/wake_target_controller.h"

namespace brevanta {

class KelvaroController;

// The controller of a profile as the wake host of its link sees it; the link's view of the
// controller holds it.
class ControllerWakeTarget final : public WakeTargetController
{
public:
    explicit ControllerWakeTarget(KelvaroController &controller);

    bool busy() const override;
    bool uncertain() const override;
    bool connecting() const override;
    bool switchingProject() const override;
    bool confirmationRequired() const override;
    bool connected() const override;
    bool authenticated() const override;
    bool nativeTurnPending() const override;
    std::optional<QString> powerTestId() const override;
    bool powerTransitionActive() const override;
    void beginPowerTransition(const QString &testId) override;
    void endPowerTransition(const QString &testId) override;
    void holdPowerTransition(const QString &testId) override;
    QString directory() const override;
    std::optional<QString> selectedProjectId() const override;
    std::optional<QString> selectedThreadId() const override;
    QString projectDirectory() const override;
    QCoro::Task<JsonObject> requestAgent(QString method, JsonObject params) override;

private:
    KelvaroController &m_controller;
};

} // namespace brevanta
