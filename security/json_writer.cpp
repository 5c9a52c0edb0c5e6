#include "security/json_writer.h"

#include <array>
#include <cmath>
#include <stdexcept>

#include "security/encoding.h"
#include "security/utf8.h"

namespace keystead::json_writing {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";

// The escape for a byte below 0x80, or nothing when the byte stands for itself.
std::string_view asciiEscape(unsigned char c, char (&buffer)[6])
{
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case '<': return "\\u003c";
    case '>': return "\\u003e";
    case '&': return "\\u0026";
    default: break;
    }
    if (c >= 0x20)
        return {};
    static constexpr char digits[] = "0123456789abcdef";
    buffer[0] = '\\';
    buffer[1] = 'u';
    buffer[2] = '0';
    buffer[3] = '0';
    buffer[4] = digits[c >> 4];
    buffer[5] = digits[c & 0x0F];
    return {buffer, 6};
}

// Shortest round-trip decimal; plain notation for 1e-6 <= |x| < 1e21, otherwise exponent
// form without a leading zero in the exponent ("1e+21", "1e-7").
void appendDouble(std::string &out, double value)
{
    const double magnitude = std::fabs(value);
    const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string_view text(buffer, result.ptr);
    const std::size_t e = text.find('e');
    if (e == std::string_view::npos || text[e + 2] != '0') {
        out += text;
        return;
    }
    out += text.substr(0, e + 2);
    out += text.substr(e + 3);
}

// Printable ASCII that stands for itself, the bulk of what is written.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return plain;
}();

} // namespace

void AppendText(std::string &out, std::string_view text)
{
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t run = 0; // start of the bytes not yet copied
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (kPlain[static_cast<unsigned char>(text[pos])]) {
            ++pos;
            continue;
        }
        char buffer[6];
        std::size_t length = 1;
        std::string_view replacement;
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            replacement = asciiEscape(c, buffer);
        } else if ((length = Utf8SequenceLength(text, pos)) == 0) {
            length = 1;
            replacement = kReplacementCharacter;
        } else if (text.substr(pos, length) == kLineSeparator) {
            replacement = "\\u2028";
        } else if (text.substr(pos, length) == kParagraphSeparator) {
            replacement = "\\u2029";
        }
        if (!replacement.empty()) {
            out.append(text.data() + run, pos - run);
            out += replacement;
            run = pos + length;
        }
        pos += length;
    }
    out.append(text.data() + run, pos - run);
    out += '"';
}

void AppendBytes(std::string &out, const Bytes &bytes)
{
    out += '"';
    out += Encode(bytes); // the base64 alphabet needs no escapes
    out += '"';
}

void AppendGeneric(std::string &out, const JsonValue &value)
{
    switch (value.kind()) {
    case JsonValue::Kind::Null:
        out += "null";
        return;
    case JsonValue::Kind::Bool:
        out += value.asBool() ? "true" : "false";
        return;
    case JsonValue::Kind::Number:
        appendDouble(out, value.asNumber());
        return;
    case JsonValue::Kind::Text:
        AppendText(out, value.asText());
        return;
    case JsonValue::Kind::Array:
        AppendArray(out, value.asArray(), AppendGeneric);
        return;
    case JsonValue::Kind::Object:
        AppendObject(out, value.asObject(), AppendGeneric);
        return;
    }
}

} // namespace keystead::json_writing
