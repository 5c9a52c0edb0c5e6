#include "security/wake/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace keystead {

namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

template <int Family, class Address>
std::optional<Address> parse(std::string_view text)
{
    // An embedded NUL would cut the text short for inet_pton: the rest would go unread.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    Address address{};
    if (inet_pton(Family, std::string(text).c_str(), address.data()) != 1)
        return std::nullopt;
    return address;
}

std::optional<IPv4> mappedIPv4(const IPv6 &address)
{
    if (!std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin()))
        return std::nullopt;
    return IPv4{address[12], address[13], address[14], address[15]};
}

} // namespace

std::optional<IPv4> ParseIPv4(std::string_view text)
{
    if (auto address = parse<AF_INET, IPv4>(text))
        return address;
    if (auto address = parse<AF_INET6, IPv6>(text))
        return mappedIPv4(*address);
    return std::nullopt;
}

std::optional<IPAddress> ParseIP(std::string_view text)
{
    if (auto address = parse<AF_INET, IPv4>(text))
        return IPAddress(*address);
    if (auto address = parse<AF_INET6, IPv6>(text))
        return IPAddress(*address);
    return std::nullopt;
}

bool IsPrivate(const IPv4 &address)
{
    return address[0] == 10 || (address[0] == 172 && (address[1] & 0xf0) == 16) ||
           (address[0] == 192 && address[1] == 168);
}

bool IsPrivate(const IPAddress &address)
{
    if (const auto *v4 = std::get_if<IPv4>(&address))
        return IsPrivate(*v4);
    const IPv6 &v6 = std::get<IPv6>(address);
    if (const auto v4 = mappedIPv4(v6))
        return IsPrivate(*v4);
    return (v6[0] & 0xfe) == 0xfc;
}

std::string FormatIPv4(const IPv4 &address)
{
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "."
        + std::to_string(address[3]);
}

} // namespace keystead
