#include "security/json_reader.h"

#include <cstring>

#include "security/ascii.h"
#include "security/rejected.h"
#include "security/utf8.h"

namespace keystead {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

constexpr char32_t kReplacementCharacter = 0xFFFD;

// A syntax error inside a token; the walk turns it into the code of where it happened.
struct SyntaxError
{
};

class TokenWalk
{
public:
    TokenWalk(std::string_view raw, const JsonLimits &limits)
        : m_raw(raw), m_budget(limits.values), m_maxDepth(limits.depth)
    {
    }

    JsonValue top()
    {
        JsonValue value;
        walkValue(value, 0, '\0');
        skipSpace();
        if (m_pos != m_raw.size())
            throw Rejected("trailing_json");
        return value;
    }

private:
    // One value: take a unit of the budget and check the depth before reading anything,
    // then read the separator that leads to it (if any) and its first token.
    void walkValue(JsonValue &out, int depth, char separator)
    {
        if (--m_budget < 0 || depth > m_maxDepth)
            throw Rejected("json_limits");
        skipSpace();
        if (separator != '\0') {
            if (!consume(separator))
                throw Rejected("invalid_json");
            skipSpace();
        }
        if (m_pos == m_raw.size())
            throw Rejected("invalid_json");
        try {
            switch (m_raw[m_pos]) {
            case '[':
                ++m_pos;
                out = JsonValue::Array();
                walkArray(out.asArray(), depth);
                return;
            case '{':
                ++m_pos;
                out = JsonValue::Object();
                walkObject(out.asObject(), depth);
                return;
            case '"':
                out = readText();
                return;
            case 't':
                readWord("true");
                out = true;
                return;
            case 'f':
                readWord("false");
                out = false;
                return;
            case 'n':
                readWord("null");
                out = nullptr;
                return;
            default:
                out = JsonValue::numberText(std::string(readNumber()));
                return;
            }
        } catch (const SyntaxError &) {
            throw Rejected("invalid_json");
        }
    }

    void walkArray(JsonValue::Array &elements, int depth)
    {
        while (more()) {
            const char separator = elements.empty() ? '\0' : ',';
            walkValue(elements.emplace_back(), depth + 1, separator);
        }
        close(']');
    }

    void walkObject(JsonValue::Object &members, int depth)
    {
        bool first = true;
        while (more()) {
            JsonValue &member = addMember(members, first);
            walkValue(member, depth + 1, ':');
            first = false;
        }
        close('}');
    }

    // Reads the next key (after the comma that separates it from the previous member) and
    // adds it to the object; any failure here is "duplicate_or_invalid_key".
    JsonValue &addMember(JsonValue::Object &members, bool first)
    {
        try {
            if (!first && !consume(','))
                throw SyntaxError();
            skipSpace();
            if (m_pos == m_raw.size() || m_raw[m_pos] != '"')
                throw SyntaxError();
            auto [member, added] = members.try_emplace(readText());
            if (!added)
                throw SyntaxError();
            return member->second;
        } catch (const SyntaxError &) {
            throw Rejected("duplicate_or_invalid_key");
        }
    }

    // Whether the container has another element: the next non-space byte exists and
    // does not close a container.
    bool more()
    {
        skipSpace();
        return m_pos < m_raw.size() && m_raw[m_pos] != ']' && m_raw[m_pos] != '}';
    }

    void close(char bracket)
    {
        skipSpace();
        if (!consume(bracket))
            throw Rejected("invalid_json");
    }

    bool consume(char c)
    {
        if (m_pos < m_raw.size() && m_raw[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    void skipSpace()
    {
        while (m_pos < m_raw.size() && isSpace(m_raw[m_pos]))
            ++m_pos;
    }

    void readWord(std::string_view word)
    {
        if (m_raw.compare(m_pos, word.size(), word) != 0)
            throw SyntaxError();
        m_pos += word.size();
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, kept as its text. The number ends
    // at the first byte that cannot continue it; what follows is the next token's concern.
    std::string_view readNumber()
    {
        const std::size_t start = m_pos;
        consume('-');
        if (consume('0')) {
        } else if (m_pos < m_raw.size() && IsAsciiDigit(m_raw[m_pos])) {
            skipDigits();
        } else {
            throw SyntaxError();
        }
        if (consume('.'))
            requireDigits();
        if (consume('e') || consume('E')) {
            if (!consume('+'))
                consume('-');
            requireDigits();
        }
        return m_raw.substr(start, m_pos - start);
    }

    void requireDigits()
    {
        if (m_pos == m_raw.size() || !IsAsciiDigit(m_raw[m_pos]))
            throw SyntaxError();
        skipDigits();
    }

    void skipDigits()
    {
        while (m_pos < m_raw.size() && IsAsciiDigit(m_raw[m_pos]))
            ++m_pos;
    }

    // A text token starting at its quotation mark. Raw bytes are copied in runs; escapes
    // are decoded, and a lone surrogate escape becomes U+FFFD.
    std::string readText()
    {
        ++m_pos;
        std::string text;
        for (;;) {
            const std::size_t run = m_pos;
            while (m_pos < m_raw.size() && plain(m_raw[m_pos]))
                ++m_pos;
            text.append(m_raw.data() + run, m_pos - run);
            if (m_pos == m_raw.size())
                throw SyntaxError();
            const char c = m_raw[m_pos++];
            if (c == '"')
                return text;
            if (c != '\\')
                throw SyntaxError(); // a control character
            readEscape(text);
        }
    }

    static bool plain(char c)
    {
        return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
    }

    void readEscape(std::string &text)
    {
        if (m_pos == m_raw.size())
            throw SyntaxError();
        switch (m_raw[m_pos++]) {
        case '"': text += '"'; return;
        case '\\': text += '\\'; return;
        case '/': text += '/'; return;
        case 'b': text += '\b'; return;
        case 'f': text += '\f'; return;
        case 'n': text += '\n'; return;
        case 'r': text += '\r'; return;
        case 't': text += '\t'; return;
        case 'u': break;
        default: throw SyntaxError();
        }
        char32_t unit = readHex4();
        if (isHighSurrogate(unit) && m_raw.compare(m_pos, 2, "\\u") == 0) {
            // Pair it with a following low surrogate; otherwise leave that escape alone.
            const std::size_t saved = m_pos;
            m_pos += 2;
            const char32_t low = readHex4();
            if (isLowSurrogate(low)) {
                AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                return;
            }
            m_pos = saved;
        }
        AppendUtf8(text, isHighSurrogate(unit) || isLowSurrogate(unit) ? kReplacementCharacter : unit);
    }

    char32_t readHex4()
    {
        if (m_raw.size() - m_pos < 4)
            throw SyntaxError();
        char32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexValue(m_raw[m_pos++]);
            if (digit < 0)
                throw SyntaxError();
            unit = unit << 4 | static_cast<char32_t>(digit);
        }
        return unit;
    }

    std::string_view m_raw;
    std::size_t m_pos = 0;
    int m_budget;
    int m_maxDepth;
};

} // namespace

JsonValue ReadJson(std::string_view raw, const JsonLimits &limits)
{
    if (raw.size() > limits.bytes || !IsValidUtf8(raw))
        throw Rejected("invalid_json");
    return TokenWalk(raw, limits).top();
}

} // namespace keystead
