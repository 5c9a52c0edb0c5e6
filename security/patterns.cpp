#include "security/patterns.h"

#include "security/ascii.h"

#include <algorithm>

namespace keystead::pattern {

namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

} // namespace

bool id(std::string_view text)
{
    if (text.empty() || text.size() > 100)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return isLower(c) || isUpper(c) || IsAsciiDigit(c) || c == '_' || c == '-';
    });
}

bool actionID(std::string_view text)
{
    int segments = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view segment = text.substr(start, dot - start);
        if (segment.empty() || !isLower(segment.front()))
            return false;
        if (!std::all_of(segment.begin(), segment.end(), [](char c) { return isLower(c) || IsAsciiDigit(c); }))
            return false;
        ++segments;
        start = dot + 1;
    }
    return segments >= 2 && segments <= 6;
}

bool hashID(std::string_view text)
{
    return text.size() == 64
        && std::all_of(text.begin(), text.end(), [](char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f'); });
}

} // namespace keystead::pattern
