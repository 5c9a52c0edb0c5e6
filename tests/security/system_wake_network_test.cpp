#include <sys/socket.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "security/wake/system_wake_network.h"

namespace keystead {
namespace {

int deviceBindRefusal = 0;

// setsockopt(2), with binding to a device refused by `deviceBindRefusal`.
int refusingDeviceBind(int fd, int level, int name, const void *value, socklen_t size)
{
    if (level == SOL_SOCKET && name == SO_BINDTODEVICE && deviceBindRefusal != 0) {
        errno = deviceBindRefusal;
        return -1;
    }
    return ::setsockopt(fd, level, name, value, size);
}

// A socket on the loopback address is opened only; nothing is sent.
TEST(SystemWakeNetwork, AKernelThatKeepsTheDeviceBindToRootLeavesTheAddressBind)
{
    const struct
    {
        int refusal;
        bool opened;
    } cases[] = {{0, true}, {EPERM, true}, {ENODEV, false}, {EINVAL, false}};
    const std::unique_ptr<WakeNetwork> network = SystemWakeNetworkWith(refusingDeviceBind);
    for (const auto &item : cases) {
        deviceBindRefusal = item.refusal;
        EXPECT_EQ(network->openBroadcast("lo", IPv4{127, 0, 0, 1}) != nullptr, item.opened) << item.refusal;
    }
    deviceBindRefusal = 0;
}

} // namespace
} // namespace keystead
