#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/wake/native_wake_inspector.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace brevanta {

// Switches magic-packet wake on or off in NetworkManager for every physical adapter the
// inspection lists: on the adapter's active profile and on the live device.
class NativeWakeSettings
{
public:
    NativeWakeSettings(const NativeWakeInspector &inspector, Clock &clock);

    // {"configured", "interfaces": [{"interface", "configured", "verified", "reason"?}], "verified"}.
    // One adapter's failure stays in its entry; only a failed inspection fails the call.
    QCoro::Task<Json> configure(bool enabled);

private:
    QCoro::Task<Json> configureInterface(QString name, bool wireless, bool enabled);
    // The adapter's active profile id; "Не найден текущий профиль сети" when it has none.
    QCoro::Task<QString> activeProfile(QString name);
    QCoro::Task<QString> nmcli(QStringList arguments);
    QCoro::Task<std::optional<qint64>> profileFlags(QString profile, QString property);

    const NativeWakeInspector &m_inspector;
    Clock &m_clock;
};

} // namespace brevanta
