/*
 * Fails each AMT call through its task: co_return is unreachable but makes this a coroutine.
 */
#include "app/wake/windows_amt_adapter.h"

#include "app/common/failures.h"

namespace brevanta {

QCoro::Task<> WindowsAMTAdapter::call(Json, qint64)
{
    throw Failure(QStringLiteral("Защищённый адаптер AMT этой платформы недоступен"));
    co_return;
}

} // namespace brevanta
