#pragma once

#include "app/common/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace brevanta {

// What a computer's wake host needs of the agent's controller of its profile: whether it works,
// its power-transition journal, the selected project and the agent. The controller's layer
// implements it.
class WakeTargetController
{
public:
    virtual ~WakeTargetController() = default;

    virtual bool busy() const = 0;
    virtual bool uncertain() const = 0;
    virtual bool connecting() const = 0;
    virtual bool switchingProject() const = 0;
    virtual bool confirmationRequired() const = 0;
    virtual bool connected() const = 0;
    virtual bool authenticated() const = 0;
    // A turn of unknown outcome is journaled.
    virtual bool nativeTurnPending() const = 0;

    // The open power transition's id, and whether this process started it and runs it.
    virtual std::optional<QString> powerTestId() const = 0;
    virtual bool powerTransitionActive() const = 0;
    virtual void beginPowerTransition(const QString &testId) = 0;
    virtual void endPowerTransition(const QString &testId) = 0;
    virtual void holdPowerTransition(const QString &testId) = 0;

    // The profile directory, symbolic links resolved.
    virtual QString directory() const = 0;
    // The selected project's id and agent thread; none without them.
    virtual std::optional<QString> selectedProjectId() const = 0;
    virtual std::optional<QString> selectedThreadId() const = 0;
    // The selected project's directory; call it only with a selected project.
    virtual QString projectDirectory() const = 0;
    // Sends `method` with `params` to the agent and yields its reply's result.
    virtual QCoro::Task<JsonObject> requestAgent(QString method, JsonObject params) = 0;
};

} // namespace brevanta
