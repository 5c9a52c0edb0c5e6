#include <sys/socket.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "security/wake/system_wake_network.h"

namespace keystead {
namespace {

// The socket option refused, and with what error; 0: none.
int refusedOption = 0;
int refusal = 0;

// setsockopt(2), with `refusedOption` refused by `refusal`.
int refusingOption(int fd, int level, int name, const void *value, socklen_t size)
{
    if (level == SOL_SOCKET && name == refusedOption && refusal != 0) {
        errno = refusal;
        return -1;
    }
    return ::setsockopt(fd, level, name, value, size);
}

// A socket on the loopback interface is opened only; nothing is sent.
TEST(SystemWakeNetwork, OpensABroadcastSocketOnlyWhenEveryStepHolds)
{
    const struct
    {
        const char *name;
        int option;
        int refusal;
        IPv4 address;
        bool opened;
    } cases[] = {
        {"every step holds", SO_BINDTODEVICE, 0, {127, 0, 0, 1}, true},
        {"a kernel that keeps the device bind to root leaves the address bind", SO_BINDTODEVICE, EPERM,
         {127, 0, 0, 1}, true},
        {"no such device", SO_BINDTODEVICE, ENODEV, {127, 0, 0, 1}, false},
        {"device bind refused", SO_BINDTODEVICE, EINVAL, {127, 0, 0, 1}, false},
        {"broadcast refused", SO_BROADCAST, EACCES, {127, 0, 0, 1}, false},
        {"an address the interface does not hold", SO_BINDTODEVICE, 0, {192, 0, 2, 1}, false},
    };
    const std::unique_ptr<WakeNetwork> network = SystemWakeNetworkWith(refusingOption);
    for (const auto &item : cases) {
        refusedOption = item.option;
        refusal = item.refusal;
        EXPECT_EQ(network->openBroadcast("lo", item.address) != nullptr, item.opened) << item.name;
    }
    refusal = 0;
}

} // namespace
} // namespace keystead
