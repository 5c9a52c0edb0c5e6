#pragma once

#include "app/common/json.h"
#include "app/wake/ipv4_interfaces.h"
#include "app/wake/wake_adapter_query.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace brevanta {

// Where an inspection reads the system. Tests point each at a fixture.
struct WakeInspectionSources
{
    // Prefix of "/sys/..." and "/proc/..." paths.
    QString root = QStringLiteral("/");
    Ipv4InterfaceLister interfaces = systemIpv4Interfaces;
    std::shared_ptr<WakeAdapterQuery> adapters;
    QString architecture;
};

// The system's own sources: the root folder, its interfaces, the kernel's adapter query and
// this build's architecture.
WakeInspectionSources systemWakeInspectionSources();

// Describes this computer's ability to be woken in the inspection report:
// {"protocol", "minimum", "interfaces", "power_modes", "boot", "sleep_counter",
// "hibernate_counter", "hardware_management", "verified_modes", "configuration"}.
// It only reads, holds no state between calls, and reads everything afresh each time.
class NativeWakeInspector
{
public:
    explicit NativeWakeInspector(WakeInspectionSources sources = systemWakeInspectionSources());

    // Runs off the event loop. A failure to list the interfaces, a failed allocation or a file
    // that is not UTF-8 fails the whole inspection.
    QCoro::Task<Json> inspect() const;

private:
    WakeInspectionSources m_sources;
};

} // namespace brevanta
