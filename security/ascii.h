#pragma once

#include <string>
#include <string_view>

// Byte-wise helpers for protocol text, which is ASCII whatever the locale says.
namespace keystead {

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The value of one hexadecimal digit of either case, or -1.
int HexValue(char c);

std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);

// The text without the leading and trailing characters found in spaces.
std::string_view TrimAscii(std::string_view text, std::string_view spaces);

} // namespace keystead
