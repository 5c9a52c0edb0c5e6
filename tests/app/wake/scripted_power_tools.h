#pragma once

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/wake/remote_wake_host.h"

#include <QString>

#include <map>

namespace brevanta::test {

namespace scripted_power {

inline QCoro::Task<Json> refused(Json)
{
    throw ValidationFailure(QStringLiteral("Нативный ресурсный исполнитель этой установки ещё не готов"));
    co_return Json();
}

inline QCoro::Task<QString> keyOf(std::map<QString, QString> keys, QString device)
{
    const auto found = keys.find(device);
    if (found == keys.end())
        throw ValidationFailure(QStringLiteral("Подключите устройство по его защищённому коду"));
    co_return found->second;
}

inline QCoro::Task<Json> ready(Json value)
{
    co_return value;
}

} // namespace scripted_power

// A wake host's tools with no broker: peer keys from `keys` and the wake settings `settings`, as
// they are at each call. Plain lambdas that start coroutines, so nothing is captured into a frame.
inline PowerHostTools scriptedPowerTools(const std::map<QString, QString> &keys, const Json &settings)
{
    return {
        [](Json request) { return scripted_power::refused(std::move(request)); },
        [&keys](QString device) { return scripted_power::keyOf(keys, std::move(device)); },
        [&settings] { return scripted_power::ready(settings); },
    };
}

} // namespace brevanta::test
