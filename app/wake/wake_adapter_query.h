#pragma once

#include "app/common/json.h"

#include <QString>

namespace brevanta {

// Asks the system, for one network interface, whether it can wake on a magic packet and what
// its IPv4 netmask is. The result is one of three forms, members in order:
// answered {"supported", "enabled", "mask"?}; driver silent {"supported": null, "enabled": null,
// "reason", "mask"?}; adapter unavailable {"supported": null, "enabled": null, "reason"}.
class WakeAdapterQuery
{
public:
    virtual ~WakeAdapterQuery() = default;

    // Synchronous; may make short blocking system calls, from any thread.
    virtual Json inspect(const QString &name) = 0;
};

} // namespace brevanta
