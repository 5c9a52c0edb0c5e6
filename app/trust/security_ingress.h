#pragma once

#include "app/common/failures.h"
#include "app/common/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

// What a dispatched action throws when it failed before it handed the command to its executor:
// the command certainly did not run, so the broker is told it failed and nothing stays
// unresolved. Its message is the caller's own detail.
class ActionNotStarted : public Failure
{
public:
    using Failure::Failure;
};

// The command signer and executor: on a computer through its broker, on a remote control with
// the control's own key.
class SecurityIngress
{
public:
    // Runs the command of an admitted intent; called at most once.
    using Action = std::function<QCoro::Task<>()>;

    virtual ~SecurityIngress() = default;

    // The signed envelope of `intent` (`request` and `payload`), which the relay carries with
    // the command.
    virtual QCoro::Task<Json> prepare(Json intent) = 0;

    // Has the command admitted, runs `action` and has the outcome receipted. `envelope` is the
    // "security" text exactly as it came with the command. A dispatch that did not pass fails
    // with a SecurityAdmissionFailure, uncertain once the command may have run.
    virtual QCoro::Task<> dispatch(Json intent, std::optional<QString> envelope, Action action) = 0;
};

} // namespace brevanta
