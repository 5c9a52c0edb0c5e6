#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "security/encoding.h"
#include "security/json_reader.h"
#include "security/json_writer.h"
#include "security/patterns.h"
#include "security/rejected.h"
#include "security/strict.h"
#include "tests/support/code_of.h"
#include "tests/support/sample_record.h"

// The edge cases of the strict reader, the canonical writer, the base64 decoder, the
// identifier patterns and Code, one row each: what the row computes, and what it must give.
namespace keystead {
namespace {

using test::CodeOf;
using test::SampleRecord;

template <class Target>
std::string strictCode(const std::string &raw)
{
    return CodeOf([&] {
        Target target{};
        Strict(raw, target);
    });
}

// What the strict reader made of a top-level text, as the bytes it holds.
std::string readText(const std::string &raw)
{
    JsonValue value;
    Strict(raw, value);
    return value.asText();
}

std::string canonicalOf(const std::string &raw)
{
    JsonValue value;
    Strict(raw, value);
    return Canonical(value);
}

std::string decoded(std::string_view text, std::ptrdiff_t n)
{
    std::string result;
    const std::string code = CodeOf([&] { result = Hex(Decode(text, n)); });
    return code == "ok" ? result : code;
}

std::string matches(bool (*pattern)(std::string_view), std::string_view text)
{
    return pattern(text) ? "match" : "no match";
}

// A JSON text of exactly `size` bytes.
std::string textOfSize(std::size_t size)
{
    return "\"" + std::string(size - 2, 'a') + "\"";
}

// A top-level array of `count` numbers: count + 1 values in all.
std::string numbers(std::size_t count)
{
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i)
        out += i == 0 ? "7" : ",7";
    return out + "]";
}

// `depth` nested arrays around `inner`: the innermost array sits at depth - 1.
std::string nested(int depth, const std::string &inner)
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

template <class Inner, class Outer>
std::string codeOfWrapped(const Inner &inner, const Outer &outer)
{
    return CodeOf([&] {
        try {
            throw inner;
        } catch (...) {
            std::throw_with_nested(outer);
        }
    });
}

struct EdgeCase
{
    std::string name;
    std::function<std::string()> actual;
    std::string expected;
};

const std::vector<EdgeCase> kEdgeCases = {
    // Size and encoding of the input.
    {"text of exactly 262144 bytes", [] { return strictCode<JsonValue>(textOfSize(262144)); }, "ok"},
    {"one byte more", [] { return strictCode<JsonValue>(textOfSize(262145)); }, "invalid_json"},
    {"invalid UTF-8 byte", [] { return strictCode<JsonValue>("\"\xff\""); }, "invalid_json"},
    {"UTF-8 encoded surrogate", [] { return strictCode<JsonValue>("\"\xed\xa0\x80\""); }, "invalid_json"},
    {"overlong UTF-8", [] { return strictCode<JsonValue>("\"\xc0\xaf\""); }, "invalid_json"},
    {"empty input", [] { return strictCode<JsonValue>(""); }, "invalid_json"},
    {"only whitespace", [] { return strictCode<JsonValue>(" \n\t"); }, "invalid_json"},

    // Value budget and depth.
    {"4095 numbers in a list", [] { return strictCode<List<std::int64_t>>(numbers(4095)); }, "ok"},
    {"4096 numbers in a list", [] { return strictCode<List<std::int64_t>>(numbers(4096)); }, "json_limits"},
    {"limit reached before a later syntax error",
     [] { return strictCode<List<std::int64_t>>(numbers(4096) + "x"); },
     "json_limits"},
    {"object keys take nothing from the budget",
     [] {
         std::string object = "{";
         for (int i = 0; i < 4095; ++i)
             object += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
         return strictCode<Map<std::int64_t>>(object + "}");
     },
     "ok"},
    {"17 nested empty arrays", [] { return strictCode<JsonValue>(nested(17, "")); }, "ok"},
    {"an element at depth 17", [] { return strictCode<JsonValue>(nested(17, "1")); }, "json_limits"},
    {"depth checked before the token", [] { return strictCode<JsonValue>(nested(17, "x")); }, "json_limits"},

    // Keys.
    {"repeated key with equal values", [] { return strictCode<JsonValue>(R"({"a":1,"a":1})"); },
     "duplicate_or_invalid_key"},
    {"repeated key deeper down", [] { return strictCode<JsonValue>(R"([{"x":{"a":1,"b":2,"a":3}}])"); },
     "duplicate_or_invalid_key"},
    {"same key in two objects", [] { return strictCode<JsonValue>(R"({"x":{"a":1},"y":{"a":1}})"); }, "ok"},
    {"key that is not a text", [] { return strictCode<JsonValue>(R"({1:2})"); }, "duplicate_or_invalid_key"},
    {"comma before a closing brace", [] { return strictCode<JsonValue>(R"({"a":1,})"); },
     "duplicate_or_invalid_key"},
    {"members without a comma", [] { return strictCode<JsonValue>(R"({"a":1 "b":2})"); },
     "duplicate_or_invalid_key"},
    {"key with a bad escape", [] { return strictCode<JsonValue>(R"({"\x":1})"); }, "duplicate_or_invalid_key"},
    {"key opened by a byte other than a quote", [] { return strictCode<JsonValue>(R"({x":1})"); },
     "duplicate_or_invalid_key"},

    // Trailing data.
    {"two objects", [] { return strictCode<JsonValue>(R"({"a":1}{"b":2})"); }, "trailing_json"},
    {"object and a line feed", [] { return strictCode<JsonValue>("{\"a\":1}\n"); }, "ok"},
    {"stray bracket", [] { return strictCode<JsonValue>("{}]"); }, "trailing_json"},
    {"number followed by digits after a zero", [] { return strictCode<JsonValue>("01"); }, "trailing_json"},
    {"trailing data before an unknown key", [] { return strictCode<SampleRecord>(R"({"bogus":1} x)"); },
     "trailing_json"},

    // Syntax.
    {"comma before a closing bracket", [] { return strictCode<JsonValue>("[1,]"); }, "invalid_json"},
    {"elements without a comma", [] { return strictCode<JsonValue>("[1 2]"); }, "invalid_json"},
    {"missing colon", [] { return strictCode<JsonValue>(R"({"a" 1})"); }, "invalid_json"},
    {"unclosed array", [] { return strictCode<JsonValue>("[1"); }, "invalid_json"},
    {"unclosed object", [] { return strictCode<JsonValue>(R"({"a":1)"); }, "invalid_json"},
    {"array closed by a brace", [] { return strictCode<JsonValue>("[1}"); }, "invalid_json"},
    {"leading zero inside an array", [] { return strictCode<JsonValue>("[01]"); }, "invalid_json"},
    {"fraction without digits", [] { return strictCode<JsonValue>("1."); }, "invalid_json"},
    {"fraction without digits before an exponent", [] { return strictCode<JsonValue>("1.e5"); }, "invalid_json"},
    {"exponent without digits", [] { return strictCode<JsonValue>("1e+"); }, "invalid_json"},
    {"lone minus", [] { return strictCode<JsonValue>("-"); }, "invalid_json"},
    {"cut literal", [] { return strictCode<JsonValue>("tru"); }, "invalid_json"},
    {"raw control character in a text", [] { return strictCode<JsonValue>("\"a\tb\""); }, "invalid_json"},
    {"unknown escape", [] { return strictCode<JsonValue>(R"("\x")"); }, "invalid_json"},
    {"short unicode escape", [] { return strictCode<JsonValue>(R"("\u12")"); }, "invalid_json"},
    {"unicode escape with a byte that is not hex", [] { return strictCode<JsonValue>(R"("\u00G1")"); },
     "invalid_json"},

    // Shape and types.
    {"key differing only in case", [] { return strictCode<SampleRecord>(R"({"Text":"x"})"); }, "invalid_schema"},
    {"unknown key in a nested record", [] { return strictCode<SampleRecord>(R"({"item":{"name":"a","bogus":1}})"); },
     "invalid_schema"},
    {"unknown key in a map's record", [] { return strictCode<SampleRecord>(R"({"items":{"k":{"x":1}}})"); },
     "invalid_schema"},
    {"null list member", [] { return strictCode<SampleRecord>(R"({"tags":null,"items":null})"); }, "ok"},
    {"null text member", [] { return strictCode<SampleRecord>(R"({"text":null})"); }, "invalid_schema"},
    {"null record member", [] { return strictCode<SampleRecord>(R"({"item":null})"); }, "invalid_schema"},
    {"null optional record", [] { return strictCode<SampleRecord>(R"({"extra":null})"); }, "invalid_schema"},
    {"null number member", [] { return strictCode<SampleRecord>(R"({"signed":null})"); }, "invalid_schema"},
    {"null generic member", [] { return strictCode<SampleRecord>(R"({"generic":null})"); }, "invalid_schema"},
    {"nulls inside a generic member", [] { return strictCode<SampleRecord>(R"({"generic":{"a":null,"b":[null]}})"); },
     "ok"},
    {"generic object with a null member", [] { return strictCode<Map<JsonValue>>(R"({"a":null})"); },
     "invalid_schema"},
    {"generic object with nulls below its members", [] { return strictCode<Map<JsonValue>>(R"({"a":{"b":null}})"); },
     "ok"},
    {"null list element", [] { return strictCode<SampleRecord>(R"({"tags":["a",null]})"); }, "invalid_schema"},
    {"null top value for a record", [] { return strictCode<SampleRecord>("null"); }, "invalid_schema"},
    {"null top value for a list", [] { return strictCode<List<std::string>>("null"); }, "ok"},
    {"top value of the wrong kind", [] { return strictCode<SampleRecord>("[]"); }, "invalid_schema"},
    {"number for a text", [] { return strictCode<SampleRecord>(R"({"text":1})"); }, "invalid_schema"},
    {"text for a number", [] { return strictCode<SampleRecord>(R"({"signed":"1"})"); }, "invalid_schema"},
    {"text for a boolean", [] { return strictCode<SampleRecord>(R"({"flag":"true"})"); }, "invalid_schema"},
    {"fraction for an integer", [] { return strictCode<SampleRecord>(R"({"signed":1.0})"); }, "invalid_schema"},
    {"exponent for an integer", [] { return strictCode<SampleRecord>(R"({"signed":1e2})"); }, "invalid_schema"},
    {"largest signed", [] { return strictCode<SampleRecord>(R"({"signed":9223372036854775807})"); }, "ok"},
    {"signed overflow", [] { return strictCode<SampleRecord>(R"({"signed":9223372036854775808})"); },
     "invalid_schema"},
    {"negative zero for a signed", [] { return strictCode<SampleRecord>(R"({"signed":-0})"); }, "ok"},
    {"largest unsigned", [] { return strictCode<SampleRecord>(R"({"unsigned":18446744073709551615})"); }, "ok"},
    {"negative unsigned", [] { return strictCode<SampleRecord>(R"({"unsigned":-1})"); }, "invalid_schema"},
    {"negative zero for an unsigned", [] { return strictCode<SampleRecord>(R"({"unsigned":-0})"); },
     "invalid_schema"},
    {"int overflow", [] { return strictCode<SampleRecord>(R"({"small":2147483648})"); }, "invalid_schema"},
    {"canonical base64 bytes", [] { return strictCode<SampleRecord>(R"({"payload":"QQ=="})"); }, "ok"},
    {"bytes without padding", [] { return strictCode<SampleRecord>(R"({"payload":"QQ"})"); }, "invalid_schema"},
    {"null bytes", [] { return strictCode<SampleRecord>(R"({"payload":null})"); }, "invalid_schema"},
    {"text for a list", [] { return strictCode<SampleRecord>(R"({"tags":"a"})"); }, "invalid_schema"},
    {"list for a map", [] { return strictCode<SampleRecord>(R"({"items":[]})"); }, "invalid_schema"},
    {"generic number beyond the double range", [] { return strictCode<SampleRecord>(R"({"generic":[1e400]})"); },
     "invalid_schema"},
    {"generic member beyond the double range",
     [] { return strictCode<SampleRecord>(R"({"generic":{"a":1e400}})"); }, "invalid_schema"},
    {"generic number below the double range", [] { return strictCode<SampleRecord>(R"({"generic":1e-400})"); },
     "ok"},

    // Escapes read.
    {"surrogate pair", [] { return readText(R"("\ud83d\ude00")"); }, "\xF0\x9F\x98\x80"},
    {"lone high surrogate", [] { return readText(R"("\ud800")"); }, "\xEF\xBF\xBD"},
    {"lone low surrogate", [] { return readText(R"("\udc00x")"); }, "\xEF\xBF\xBDx"},
    {"high surrogate before a letter escape", [] { return readText(R"("\ud800\u0041")"); }, "\xEF\xBF\xBD" "A"},
    {"escaped NUL and solidus", [] { return readText(R"("\u0000\/")"); }, std::string("\0/", 2)},

    // Canonical writing.
    {"less-than, ampersand and quotation mark", [] { return canonicalOf(R"("<&\"")"); }, R"("\u003c\u0026\"")"},
    {"map keys inserted b then a", [] { return Canonical(Map<int>(std::map<std::string, int>{{"b", 1}, {"a", 2}})); },
     R"({"a":2,"b":1})"},
    {"line and paragraph separators", [] { return canonicalOf(R"("\u2028\u2029")"); }, R"("\u2028\u2029")"},
    {"solidus and DEL as themselves", [] { return canonicalOf(R"("\/\u007f")"); }, "\"/\x7f\""},
    {"absent optional bytes", [] { return Canonical(std::optional<Bytes>()); }, "null"},
    {"present optional bytes", [] { return Canonical(std::optional<Bytes>(Bytes{0x41})); }, R"("QQ==")"},
    {"null for optional bytes", [] { return strictCode<std::optional<Bytes>>("null"); }, "invalid_schema"},
    {"invalid UTF-8 byte written as U+FFFD",
     [] { return Canonical(std::string("a\xff" "b\xe2\x80")); },
     "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\""},

    // Canonical base64.
    {"QQ== of length 1", [] { return decoded("QQ==", 1); }, "41"},
    {"QQ without padding", [] { return decoded("QQ", 1); }, "invalid_encoding"},
    {"QR== with unused bits set", [] { return decoded("QR==", 1); }, "invalid_encoding"},
    {"QQ== and a line feed", [] { return decoded("QQ==\n", 1); }, "invalid_encoding"},
    {"Q Q== with a space", [] { return decoded("Q Q==", 1); }, "invalid_encoding"},
    {"QQ== of length 2", [] { return decoded("QQ==", 2); }, "invalid_encoding"},
    {"any length", [] { return decoded("QUI=", -1); }, "4142"},
    {"base64url characters", [] { return decoded("-_==", -1); }, "invalid_encoding"},
    {"too much padding", [] { return decoded("QQ===", -1); }, "invalid_encoding"},
    {"text over 262144 bytes", [] { return decoded(std::string(262148, 'A'), -1); }, "oversize"},
    {"hash of nothing", [] { return Hash({}); }, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},

    // Identifier patterns.
    {"id of 100 characters", [] { return matches(pattern::id, std::string(100, 'a')); }, "match"},
    {"id of 101 characters", [] { return matches(pattern::id, std::string(101, 'a')); }, "no match"},
    {"id with a trailing line feed", [] { return matches(pattern::id, "device-1\n"); }, "no match"},
    {"action of six segments", [] { return matches(pattern::actionID, "a.b.c.d.e.f"); }, "match"},
    {"action of seven segments", [] { return matches(pattern::actionID, "a.b.c.d.e.f.g"); }, "no match"},
    {"action of one segment", [] { return matches(pattern::actionID, "agent"); }, "no match"},
    {"action with an empty segment", [] { return matches(pattern::actionID, "agent..start"); }, "no match"},
    {"action with an upper-case letter", [] { return matches(pattern::actionID, "agent.Turn"); }, "no match"},
    {"action segment starting with a digit", [] { return matches(pattern::actionID, "agent.1turn"); }, "no match"},
    {"action with a trailing line feed", [] { return matches(pattern::actionID, "agent.turn\n"); }, "no match"},
    {"hash in upper case", [] { return matches(pattern::hashID, std::string(64, 'A')); }, "no match"},
    {"hash of 63 digits", [] { return matches(pattern::hashID, std::string(63, 'a')); }, "no match"},

    // Code.
    {"Code of a refusal", [] { return CodeOf([] { throw Rejected("bad_signature"); }); }, "bad_signature"},
    {"Code of a refusal wrapped in another error",
     [] { return codeOfWrapped(Rejected("bad_signature"), std::runtime_error("while verifying")); }, "bad_signature"},
    {"Code of a refusal that wraps another error",
     [] { return codeOfWrapped(std::runtime_error("disk"), Rejected("invalid_body")); }, "invalid_body"},
    {"Code of an operating-system error",
     [] { return CodeOf([] { throw std::system_error(std::make_error_code(std::errc::io_error)); }); },
     "internal_error"},
    {"Code of wrapped errors without a refusal",
     [] { return codeOfWrapped(std::runtime_error("inner"), std::runtime_error("outer")); }, "internal_error"},
};

TEST(EdgeCases, EachRowGivesItsResult)
{
    for (const EdgeCase &edge : kEdgeCases)
        EXPECT_EQ(edge.actual(), edge.expected) << edge.name;
}

// Each input sits in a heap block of exactly its size, so a read past its last byte is
// caught by the address checker instead of landing on a terminating zero.
TEST(EdgeCases, ACutInputIsReadNoFurtherThanItsLastByte)
{
    const std::pair<std::string, std::string> cuts[] = {
        {"", "invalid_json"},
        {"[1,", "invalid_json"},
        {R"({"a":)", "invalid_json"},
        {R"({"a":1,)", "duplicate_or_invalid_key"},
        {R"("abc)", "invalid_json"},
        {R"("\)", "invalid_json"},
        {R"("\u12)", "invalid_json"},
        {R"("\uD800\u)", "invalid_json"},
    };
    for (const auto &[cut, code] : cuts) {
        SCOPED_TRACE(cut);
        const auto block = std::make_unique<char[]>(cut.size());
        std::copy(cut.begin(), cut.end(), block.get());
        const std::string_view exact(block.get(), cut.size());
        EXPECT_EQ(CodeOf([&] { ReadJson(exact); }), code);
    }
}

// A view cut from a longer text ends at its own end, even where the bytes after it
// would complete the value.
TEST(EdgeCases, ACutViewIsNotCompletedByTheBytesAfterIt)
{
    const struct
    {
        std::string whole;
        std::size_t kept;
    } cuts[] = {
        {"\"abc\"", 4},      // a text without its closing mark
        {"\"\\n\"", 2},      // an escape cut after its backslash
        {"\"\\u1234\"", 5},  // a unicode escape cut after two digits
    };
    for (const auto &[whole, kept] : cuts) {
        const std::string_view cut = std::string_view(whole).substr(0, kept);
        SCOPED_TRACE(std::string(cut));
        EXPECT_EQ(CodeOf([&] { ReadJson(cut); }), "invalid_json");
    }
}

} // namespace
} // namespace keystead
