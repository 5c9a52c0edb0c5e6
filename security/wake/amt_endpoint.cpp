#include "security/wake/amt_endpoint.h"

#include "security/ascii.h"

namespace keystead {

namespace {

constexpr std::string_view kScheme = "https://";
constexpr std::string_view kPort = "16993";
constexpr std::uint16_t kPortNumber = 16993;
constexpr std::string_view kWsmanPath = "/wsman";

bool startsWithScheme(std::string_view url)
{
    return LowerAscii(url.substr(0, kScheme.size())) == kScheme;
}

// "[v6]" or dotted IPv4, each as an address literal only.
std::optional<IPAddress> hostAddress(std::string_view host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const auto address = ParseIP(host.substr(1, host.size() - 2));
        if (address && std::holds_alternative<IPv6>(*address))
            return address;
        return std::nullopt;
    }
    const auto address = ParseIP(host);
    if (address && std::holds_alternative<IPv4>(*address))
        return address;
    return std::nullopt;
}

} // namespace

std::optional<HttpsEndpoint> ParseAMTEndpoint(std::string_view url)
{
    if (!startsWithScheme(url))
        return std::nullopt;
    const std::string_view rest = url.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || rest.substr(slash) != kWsmanPath)
        return std::nullopt; // also refuses a query, a fragment and a trailing slash
    const std::string_view authority = rest.substr(0, slash);
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos || authority.substr(colon + 1) != kPort)
        return std::nullopt; // user information would need an '@', which no IP literal holds
    const auto address = hostAddress(authority.substr(0, colon));
    if (!address || !IsPrivate(*address))
        return std::nullopt;
    return HttpsEndpoint{*address, kPortNumber, std::string(authority), std::string(kWsmanPath)};
}

} // namespace keystead
