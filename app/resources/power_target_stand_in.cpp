/*
 * Fails six of the seven awaited or plain wake operations' callers the same way: five hand on the
 * task from refused, and readyProof throws the same text itself because it answers a bool.
 */
#include "app/resources/power_target_stand_in.h"

#include "app/common/failures.h"

namespace brevanta {

const QString PowerTargetStandIn::updateTarget = QStringLiteral("Обновите принимающий компьютер для удалённого запуска");

namespace {

QCoro::Task<Json> refused()
{
    throw ValidationFailure(PowerTargetStandIn::updateTarget);
    // Its presence makes this a coroutine, so the failure reaches whoever awaits the task.
    co_return Json();
}

} // namespace

QCoro::Task<Json> PowerTargetStandIn::prepareShutdown(Json, Json)
{
    return refused();
}

QCoro::Task<Json> PowerTargetStandIn::offer(Json)
{
    return refused();
}

QCoro::Task<Json> PowerTargetStandIn::prepare(Json, Json)
{
    return refused();
}

QCoro::Task<Json> PowerTargetStandIn::inspect()
{
    return refused();
}

QCoro::Task<Json> PowerTargetStandIn::augment(Json)
{
    return refused();
}

QCoro::Task<bool> PowerTargetStandIn::readyProof()
{
    throw ValidationFailure(updateTarget);
    co_return false;
}

} // namespace brevanta
