/*
 * Turns a NetworkLink into a request function that does not keep the link alive. Each call checks
 * the guarded pointer first: with the link gone it throws ValidationFailure, which the caller
 * meets on awaiting the task; otherwise it awaits a request made through a DeviceResources of its
 * own.
 */
#include "app/studio/device_resources/resource_requests.h"

#include "app/common/failures.h"
#include "app/network/link_resources.h"
#include "app/network/network_link.h"

#include <QPointer>

namespace brevanta {

namespace {

// The parameters are taken by value so that the coroutine holds its own copies across the wait.
QCoro::Task<Json> requesting(QPointer<NetworkLink> link, QString target, QString action, Json value)
{
    if (!link)
        throw ValidationFailure(QStringLiteral("Не удалось выполнить действие. Проверьте связь с устройством."));
    // As a local of the coroutine, resources lives until the awaited request has ended.
    const DeviceResources resources = deviceResources(*link);
    QCoro::Task<Json> request = resources.request(std::move(target), std::move(action), std::move(value));
    co_return co_await std::move(request);
}

} // namespace

ResourceRequest linkResourceRequest(NetworkLink &link)
{
    return [link = QPointer<NetworkLink>(&link)](QString target, QString action, Json value) {
        return requesting(link, std::move(target), std::move(action), std::move(value));
    };
}

} // namespace brevanta
