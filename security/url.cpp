#include "security/url.h"

#include "security/ascii.h"

#include <algorithm>

namespace keystead {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Every "%" begins an escape of two hex digits.
bool escapesValid(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
std::optional<std::string> takeScheme(std::string_view &rest)
{
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(rest[0]))
        return std::nullopt;
    std::string scheme;
    for (const char c : rest.substr(0, colon)) {
        if (!isAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        scheme += lower(c);
    }
    rest.remove_prefix(colon + 1);
    return scheme;
}

// reg-name characters: unreserved, sub-delims and percent escapes.
bool regNameCharacter(char c)
{
    return isAlpha(c) || IsAsciiDigit(c) || std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool setHostAndPort(std::string_view hostPort, URL &url)
{
    std::string_view host = hostPort;
    std::string_view port;
    if (hostPort.starts_with('[')) {
        const std::size_t close = hostPort.find(']');
        if (close == std::string_view::npos)
            return false;
        host = hostPort.substr(1, close - 1);
        const std::string_view after = hostPort.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return false;
        port = after.empty() ? after : after.substr(1);
        if (!std::all_of(host.begin(), host.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; }))
            return false;
    } else {
        const std::size_t colon = hostPort.rfind(':');
        if (colon != std::string_view::npos) {
            host = hostPort.substr(0, colon);
            port = hostPort.substr(colon + 1);
        }
        if (!std::all_of(host.begin(), host.end(), regNameCharacter) || !escapesValid(host))
            return false;
    }
    if (!std::all_of(port.begin(), port.end(), IsAsciiDigit))
        return false;
    url.host = host;
    url.port = port;
    return true;
}

} // namespace

std::optional<URL> ParseURL(std::string_view text)
{
    if (hasControlCharacter(text))
        return std::nullopt;
    URL url;
    std::string_view rest = text;
    std::optional<std::string> scheme = takeScheme(rest);
    if (!scheme)
        return std::nullopt;
    url.scheme = std::move(*scheme);

    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.hasFragment = true;
        if (!escapesValid(rest.substr(hash + 1)))
            return std::nullopt;
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        url.hasQuery = true;
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = std::min(rest.find('/'), rest.size());
        std::string_view authority = rest.substr(0, slash);
        rest.remove_prefix(slash);
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            url.hasUserInfo = true;
            authority.remove_prefix(at + 1);
        }
        if (!setHostAndPort(authority, url))
            return std::nullopt;
    }
    if (!escapesValid(rest))
        return std::nullopt;
    url.path = rest;
    return url;
}

bool IsHttpsURL(const URL &url)
{
    return url.scheme == "https" && !url.host.empty() && !url.hasUserInfo;
}

} // namespace keystead
