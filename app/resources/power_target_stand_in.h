#pragma once

#include "app/resources/power_target.h"

namespace brevanta {

// The target side of remote wake on a computer that cannot take part yet: every operation fails
// with the text that asks for an update, so a power action is answered with a certain failure.
class PowerTargetStandIn : public PowerTarget
{
public:
    static const QString updateTarget;

    QCoro::Task<Json> prepareShutdown(Json value, Json intent) override;
    QCoro::Task<Json> offer(Json intent) override;
    QCoro::Task<Json> prepare(Json value, Json intent) override;
    QCoro::Task<Json> inspect() override;
    QCoro::Task<Json> augment(Json report) override;
    QCoro::Task<bool> readyProof() override;
    // Nothing is ever armed here.
    void afterReply(QString) override {}
    void cancelBeforeReply() override {}
};

} // namespace brevanta
