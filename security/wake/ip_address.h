#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace keystead {

using IPv4 = std::array<std::uint8_t, 4>;
using IPv6 = std::array<std::uint8_t, 16>;
using IPAddress = std::variant<IPv4, IPv6>;

// Dotted decimal, or an IPv4 address written in IPv4-mapped IPv6 form; nothing else.
std::optional<IPv4> ParseIPv4(std::string_view text);

// Dotted decimal, the form ParseIPv4 reads.
std::string FormatIPv4(const IPv4 &address);

// Dotted decimal gives an IPv4 address, any IPv6 text (zones refused) an IPv6 one.
std::optional<IPAddress> ParseIP(std::string_view text);

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool IsPrivate(const IPv4 &address);
// The IPv4 ranges above (an IPv4-mapped address counts as its IPv4 address) or fc00::/7.
bool IsPrivate(const IPAddress &address);

} // namespace keystead
