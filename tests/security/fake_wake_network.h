#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "security/wake/wake_network.h"

namespace keystead::test {

// Interfaces and a sender that exist only in memory; every datagram is recorded, none leaves.
class FakeWakeNetwork final : public WakeNetwork
{
public:
    struct Sent
    {
        std::string interface;
        IPv4 from{};
        Bytes datagram;
        IPv4 to{};
        std::uint16_t port = 0;
        Duration timeout{};
    };

    // Listed in name order.
    std::map<std::string, NetworkInterface, std::less<>> nics;
    bool failOpen = false;
    bool failList = false; // the interfaces cannot be read, as when getifaddrs fails
    std::optional<long> written; // what send reports; the whole datagram when unset
    std::function<void()> onOpen;

    mutable int opened = 0;
    mutable int closed = 0;
    mutable std::vector<Sent> sent;

    std::optional<std::vector<NetworkInterface>> interfaces() const override
    {
        if (failList)
            return std::nullopt;
        std::vector<NetworkInterface> all;
        for (const auto &[name, interface] : nics)
            all.push_back(interface);
        return all;
    }

    std::optional<NetworkInterface> interfaceNamed(std::string_view name) const override
    {
        const auto found = nics.find(name);
        if (found == nics.end())
            return std::nullopt;
        return found->second;
    }

    std::unique_ptr<BroadcastSocket> openBroadcast(const std::string &interface, const IPv4 &address) const override
    {
        if (failOpen)
            return nullptr;
        ++opened;
        if (onOpen)
            onOpen();
        return std::make_unique<RecordingSocket>(*this, interface, address);
    }

private:
    class RecordingSocket final : public BroadcastSocket
    {
    public:
        RecordingSocket(const FakeWakeNetwork &network, std::string interface, IPv4 from)
            : m_network(network), m_interface(std::move(interface)), m_from(from)
        {}
        ~RecordingSocket() override { ++m_network.closed; }

        long send(ByteView datagram, const IPv4 &to, std::uint16_t port, Duration timeout) override
        {
            m_network.sent.push_back({m_interface, m_from, Bytes(datagram.begin(), datagram.end()), to, port, timeout});
            return m_network.written.value_or(static_cast<long>(datagram.size()));
        }

    private:
        const FakeWakeNetwork &m_network;
        std::string m_interface;
        IPv4 m_from;
    };
};

} // namespace keystead::test
