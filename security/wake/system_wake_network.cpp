#include "security/wake/system_wake_network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace keystead {

namespace {

IPv4 ipv4Of(const sockaddr *address)
{
    IPv4 out{};
    const auto *inet = reinterpret_cast<const sockaddr_in *>(address);
    std::memcpy(out.data(), &inet->sin_addr, out.size());
    return out;
}

sockaddr_in socketAddress(const IPv4 &address, std::uint16_t port)
{
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    std::memcpy(&out.sin_addr, address.data(), address.size());
    return out;
}

class UdpBroadcastSocket final : public BroadcastSocket
{
public:
    explicit UdpBroadcastSocket(int fd) : m_fd(fd) {}
    ~UdpBroadcastSocket() override { ::close(m_fd); }
    UdpBroadcastSocket(const UdpBroadcastSocket &) = delete;
    UdpBroadcastSocket &operator=(const UdpBroadcastSocket &) = delete;

    long send(ByteView datagram, const IPv4 &to, std::uint16_t port, Duration timeout) override
    {
        // A zero SO_SNDTIMEO would mean "wait for ever".
        const auto micros = std::max<long long>(1, std::chrono::ceil<std::chrono::microseconds>(timeout).count());
        const timeval limit{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
        if (setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
            return -1;
        const sockaddr_in target = socketAddress(to, port);
        return ::sendto(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&target), sizeof target);
    }

private:
    int m_fd;
};

class LinuxWakeNetwork final : public WakeNetwork
{
public:
    explicit LinuxWakeNetwork(SetSocketOption setOption) : m_setOption(setOption) {}

    std::optional<std::vector<NetworkInterface>> interfaces() const override
    {
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) != 0)
            return std::nullopt;
        std::vector<NetworkInterface> found;
        for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_name == nullptr)
                continue;
            // getifaddrs gives one entry per address; the first entry of a name opens it.
            auto interface = std::find_if(found.begin(), found.end(),
                                          [&](const NetworkInterface &known) { return known.name == entry->ifa_name; });
            if (interface == found.end()) {
                interface = found.insert(found.end(), NetworkInterface{});
                interface->name = entry->ifa_name;
                interface->up = (entry->ifa_flags & IFF_UP) != 0;
                interface->broadcast = (entry->ifa_flags & IFF_BROADCAST) != 0;
                interface->loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
            }
            if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET && entry->ifa_netmask != nullptr)
                interface->addresses.push_back({ipv4Of(entry->ifa_addr), ipv4Of(entry->ifa_netmask)});
        }
        freeifaddrs(list);
        return found;
    }

    std::optional<NetworkInterface> interfaceNamed(std::string_view name) const override
    {
        const std::optional<std::vector<NetworkInterface>> all = interfaces();
        if (!all)
            return std::nullopt;
        // A loop, not an iterator kept past it: nothing can read beyond the list.
        for (const NetworkInterface &interface : *all) {
            if (interface.name == name)
                return interface;
        }
        return std::nullopt;
    }

    std::unique_ptr<BroadcastSocket> openBroadcast(const std::string &interface, const IPv4 &address) const override
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        auto socket = std::make_unique<UdpBroadcastSocket>(fd);
        const int on = 1;
        const sockaddr_in local = socketAddress(address, 0);
        if (m_setOption(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 || !bindToDevice(fd, interface) ||
            ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
            return nullptr;
        return socket;
    }

private:
    // Bound to the device as well as the address, so the datagram leaves by the chosen interface
    // even where routes overlap. Older kernels keep that to privileged users: a user's broker then
    // sends on the address alone.
    bool bindToDevice(int fd, const std::string &interface) const
    {
        return m_setOption(fd, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(), socklen_t(interface.size())) == 0
            || errno == EPERM;
    }

    SetSocketOption m_setOption;
};

} // namespace

const WakeNetwork &SystemWakeNetwork()
{
    static const LinuxWakeNetwork network(::setsockopt);
    return network;
}

std::unique_ptr<WakeNetwork> SystemWakeNetworkWith(SetSocketOption setOption)
{
    return std::make_unique<LinuxWakeNetwork>(setOption);
}

} // namespace keystead
