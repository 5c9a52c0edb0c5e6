#pragma once

#include "app/common/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace brevanta {

// What this computer's wake host does as the target of another device's power actions, and the
// inspection of its own wake abilities. The mediator's side (signal, reserve, configure, routes)
// is the link's PowerHost.
class PowerTarget
{
public:
    virtual ~PowerTarget() = default;

    virtual QCoro::Task<Json> prepareShutdown(Json value, Json intent) = 0;
    virtual QCoro::Task<Json> offer(Json intent) = 0;
    virtual QCoro::Task<Json> prepare(Json value, Json intent) = 0;
    // This computer's wake inspection report.
    virtual QCoro::Task<Json> inspect() = 0;
    // The report with what the wake host adds to it.
    virtual QCoro::Task<Json> augment(Json report) = 0;
    // Whether a wake of this computer was proven to work.
    virtual QCoro::Task<bool> readyProof() = 0;
    // The answer to an armed power test went out: the test may go on.
    virtual void afterReply(QString testId) = 0;
    // Drops an armed power test whose answer did not go out.
    virtual void cancelBeforeReply() = 0;
};

} // namespace brevanta
