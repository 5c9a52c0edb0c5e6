#include "app/network/network_link.h"

#include "app/common/failures.h"
#include "app/network/relay_path.h"

#include <QPointer>

namespace brevanta {

namespace {

const QString badDevice = QStringLiteral("Недопустимый идентификатор устройства");

} // namespace

QCoro::Task<> NetworkLink::approve(QString deviceId)
{
    const QPointer<NetworkLink> alive(this);
    QCoro::Task<JsonObject> approving =
        call(QStringLiteral("/api/devices/%1/approve").arg(relayIdSegment(deviceId, badDevice)), JsonObject());
    co_await approving;
    if (alive)
        co_await refresh();
}

QCoro::Task<> NetworkLink::deviceLifecycle(QString deviceId, QString action)
{
    const QString path = QStringLiteral("/api/devices/%1/lifecycle").arg(relayIdSegment(deviceId, badDevice));
    JsonObject body{{"action", Json(action)}};
    if (action == QLatin1String("restore") || action == QLatin1String("unblock")) {
        const Json *device = nullptr;
        for (const Json &entry : devices) {
            if (jsonField<QString>(entry, "id").value == deviceId) {
                device = &entry;
                break;
            }
        }
        if (!device)
            throw StateRefusal(QStringLiteral("Сначала обновите список устройств"));
        body["expected_generation"] = jsonField<std::int64_t>(*device, "lifecycle_generation").value;
    }
    const QPointer<NetworkLink> alive(this);
    QCoro::Task<JsonObject> changing = call(path, std::move(body));
    co_await changing;
    if (alive)
        co_await refresh();
}

} // namespace brevanta
