#include "app/network/network_link.h"
#include "app/common/failures.h"
namespace brevanta {
QCoro::Task<JsonObject> NetworkLink::prepareEnvelope(JsonObject, QString)
{
    throw Failure(QStringLiteral("Подпись не подготовлена: pending"));
    co_return JsonObject();
}
}
