#pragma once

#include "app/common/json.h"
#include "app/resources/device_resources.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace brevanta {

// The signed device actions a requester of remote wake sends: the device-action requester in the
// program, a script in tests.
class WakeDeviceActions
{
public:
    virtual ~WakeDeviceActions() = default;

    // The verified result of `action` with `value` on `target`; a journaled `commandId` resumes.
    virtual QCoro::Task<Json> request(QString target, QString action, Json value,
                                      std::optional<QString> commandId = std::nullopt) = 0;
    // Whether a request with `commandId` to `target` is already journaled.
    virtual QCoro::Task<bool> hasRequest(QString commandId, QString target) = 0;
    // The key `deviceId`'s power results verify with.
    virtual QCoro::Task<QString> powerPeerKey(QString deviceId) = 0;
};

// The device-action requester's own power actions.
class RequesterWakeActions final : public WakeDeviceActions
{
public:
    explicit RequesterWakeActions(DeviceResources resources) : m_resources(std::move(resources)) {}

    QCoro::Task<Json> request(QString target, QString action, Json value,
                              std::optional<QString> commandId = std::nullopt) override
    {
        return m_resources.request(std::move(target), std::move(action), std::move(value), std::move(commandId));
    }
    QCoro::Task<bool> hasRequest(QString commandId, QString target) override
    {
        return m_resources.hasRequest(std::move(commandId), std::move(target));
    }
    QCoro::Task<QString> powerPeerKey(QString deviceId) override
    {
        return m_resources.powerPeerKey(std::move(deviceId));
    }

private:
    DeviceResources m_resources;
};

} // namespace brevanta
