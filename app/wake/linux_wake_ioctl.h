#pragma once

#include "app/wake/c_library.h"
#include "app/wake/wake_adapter_query.h"

namespace brevanta {

// The adapter query of Linux: the netmask request and the ethtool Wake-on-LAN request on a
// datagram socket, over the kernel's 40-byte interface request and 20-byte wake record.
class LinuxWakeIoctl final : public WakeAdapterQuery
{
public:
    explicit LinuxWakeIoctl(CLibrary &library = CLibrary::system());

    // A name that fails ^[A-Za-z0-9_.-]{1,15}$ gives the adapter-unavailable form without any
    // system call; a failed allocation fails with "wake_native_memory".
    Json inspect(const QString &name) override;

private:
    CLibrary &m_library;
};

} // namespace brevanta
