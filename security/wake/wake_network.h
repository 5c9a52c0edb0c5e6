#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "security/bytes.h"
#include "security/clock.h"
#include "security/wake/ip_address.h"

namespace keystead {

// One IPv4 address of an interface with its subnet mask.
struct InterfaceAddress
{
    IPv4 address{};
    IPv4 mask{};
};

struct NetworkInterface
{
    std::string name;
    bool up = false;
    bool broadcast = false;
    bool loopback = false;
    std::vector<InterfaceAddress> addresses;
};

// A UDP socket over IPv4 that may send to broadcast addresses; closed when destroyed.
class BroadcastSocket
{
public:
    virtual ~BroadcastSocket() = default;
    // Sends one datagram, giving up after the timeout; the bytes written, or -1.
    virtual long send(ByteView datagram, const IPv4 &to, std::uint16_t port, Duration timeout) = 0;
};

// The live interfaces of this computer and the sender of broadcasts over them. The wake
// module reaches the network only through this, so tests can put a fake in its place.
class WakeNetwork
{
public:
    virtual ~WakeNetwork() = default;
    // Every interface as it is now, in the system's order; nothing when the list cannot be read.
    virtual std::optional<std::vector<NetworkInterface>> interfaces() const = 0;
    // The interface as it is now; nothing when it is missing or the list cannot be read.
    virtual std::optional<NetworkInterface> interfaceNamed(std::string_view name) const = 0;
    // A socket bound to the address on that interface with any local port; nothing when it
    // cannot be opened.
    virtual std::unique_ptr<BroadcastSocket> openBroadcast(const std::string &interface, const IPv4 &address) const = 0;
};

} // namespace keystead
