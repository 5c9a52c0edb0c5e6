#pragma once

#include <sys/socket.h>

#include <memory>

#include "security/wake/wake_network.h"

namespace keystead {

// setsockopt(2), or a stand-in that refuses an option as some kernels do.
using SetSocketOption = int (*)(int fd, int level, int name, const void *value, socklen_t size);

// The real interfaces (getifaddrs) and sockets of this computer. Tests never use it.
const WakeNetwork &SystemWakeNetwork();

// The same, with its socket options set through `setOption`.
std::unique_ptr<WakeNetwork> SystemWakeNetworkWith(SetSocketOption setOption);

} // namespace keystead
