#pragma once

#include "app/common/json.h"

#include <qcoro/qcorotask.h>

namespace brevanta {

// The mediator's own AMT power-on. This platform has none, so an AMT wake goes through the broker.
class WindowsAMTAdapter
{
public:
    // Always fails with "Защищённый адаптер AMT этой платформы недоступен" and does nothing else.
    QCoro::Task<> call(Json settings, qint64 expiresUnixSeconds);
};

} // namespace brevanta
