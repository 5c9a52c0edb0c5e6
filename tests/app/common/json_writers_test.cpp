/*
 * Compares the bytes of two JSON writers. plainJson and goJson agree on most values here, but
 * goJson also escapes <, >, & and the separators U+2028 and U+2029. goJson is further held against
 * vector files, including a request whose SHA-256 is taken over the written text, so key order and
 * each escape count. The table of cases runs every value through both writers.
 */
#include "app/common/crypto.h"
#include "app/common/json.h"
#include "tests/support/app/vectors.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

TEST(GoJson, MatchesTheBrokersCanonicalVectors)
{
    for (const Json &vector : test::vectorCases("canonical.json")) {
        SCOPED_TRACE(vector.at("name").get<std::string>());
        EXPECT_EQ(goJson(vector.at("value")), vector.at("canonical").get<std::string>());
    }
}

// A device action's intent and its request digest, as the broker writes them.
TEST(GoJson, MatchesTheBrokersDesktopIntentVectors)
{
    for (const Json &vector : test::vectorCases("desktop_intent.json")) {
        SCOPED_TRACE(vector.at("name").get<std::string>());
        const Json &intent = vector.at("intent");
        EXPECT_EQ(goJson(intent), vector.at("intent_canonical").get<std::string>());
        // The members must be put in as intent, then security: the writers keep insertion order,
        // and the digest covers the resulting bytes.
        const std::string request = goJson(Json{{"intent", intent}, {"security", vector.at("security")}});
        EXPECT_EQ(request, vector.at("request_canonical").get<std::string>());
        EXPECT_EQ(resourceHash(QByteArray::fromStdString(request)), vector.at("request_sha256").get<QString>());
        // The value travels as the plain writer's text of the value object.
        const std::string value = intent.at("value").get<std::string>();
        // The limit is the text's own length, which parseJson still accepts. Reading and rewriting
        // must give back the same bytes.
        EXPECT_EQ(plainJson(parseJson(value, value.size())), value);
    }
}

struct WriterCase
{
    const char *name;
    Json value;
    std::string plain;
    std::string go;
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of WriterCase. It
// makes a failing case print its name.
void PrintTo(const WriterCase &writerCase, std::ostream *out)
{
    *out << writerCase.name;
}

class JsonWriters : public testing::TestWithParam<WriterCase>
{
};

TEST_P(JsonWriters, WriteTheExpectedBytes)
{
    EXPECT_EQ(plainJson(GetParam().value), GetParam().plain);
    EXPECT_EQ(goJson(GetParam().value), GetParam().go);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonWriters,
    testing::Values(
        WriterCase{"identity", Json::array({"t1", "agentMessage", "i1"}), R"(["t1","agentMessage","i1"])",
                   R"(["t1","agentMessage","i1"])"},
        WriterCase{"non_ascii", Json("t\u00e9"), "\"t\xc3\xa9\"", "\"t\xc3\xa9\""},
        WriterCase{"line_feed", Json("a\nb"), R"("a\nb")", R"("a\nb")"},
        WriterCase{"controls", Json(std::string("\x00\x08\x09\x0c\x0d\x1f\x7f", 7)),
                   "\"\\u0000\\b\\t\\f\\r\\u001f\x7f\"", "\"\\u0000\\b\\t\\f\\r\\u001f\x7f\""},
        WriterCase{"quote_backslash_solidus", Json("\"\\/"), R"("\"\\/")", R"("\"\\/")"},
        WriterCase{"lone_high_surrogate", Json("a\xed\xa0\x80z"), R"("a\ud800z")", R"("a\ud800z")"},
        WriterCase{"lone_low_surrogate_at_end", Json("\xed\xbf\xbf"), R"("\udfff")", R"("\udfff")"},
        WriterCase{"low_before_high_stays_lone", Json("\xed\xb0\x80\xed\xa0\x80"), R"("\udc00\ud800")",
                   R"("\udc00\ud800")"},
        WriterCase{"surrogate_pair_is_one_character", Json("\xed\xa0\xbd\xed\xb8\x80"), "\"\xf0\x9f\x98\x80\"",
                   "\"\xf0\x9f\x98\x80\""},
        WriterCase{"markup", Json::object({{"<k>", "a&b"}}), R"({"<k>":"a&b"})",
                   R"({"\u003ck\u003e":"a\u0026b"})"},
        WriterCase{"separators", Json("\u2028\u2029"), "\"\u2028\u2029\"", R"("\u2028\u2029")"},
        WriterCase{"escaped_markup_is_not_escaped_again", Json("\\u003c"), R"("\\u003c")", R"("\\u003c")"},
        WriterCase{"insertion_order", Json::object({{"b", 1}, {"a", -2}}), R"({"b":1,"a":-2})", R"({"b":1,"a":-2})"},
        WriterCase{"integers", Json::array({0, -9007199254740991LL, 18446744073709551615ULL}),
                   "[0,-9007199254740991,18446744073709551615]", "[0,-9007199254740991,18446744073709551615]"},
        WriterCase{"floats_as_nlohmann_writes_them", Json::array({1.5, 0.1, 100.0, 1e21}), "[1.5,0.1,100.0,1e+21]",
                   "[1.5,0.1,100.0,1e+21]"},
        WriterCase{"invalid_byte_as_itself", Json("\xff"), "\"\xff\"", "\"\xff\""}),
    [](const testing::TestParamInfo<WriterCase> &info) { return info.param.name; });

TEST(PlainJson, WritesNestedContainersCompactly)
{
    Json value = Json::parse(R"({"a": [1, {"b": null}, []], "c": {}, "d": [true, false]})");
    EXPECT_EQ(plainJson(value), R"({"a":[1,{"b":null},[]],"c":{},"d":[true,false]})");
}

TEST(PlainJson, RefusesBinaryValues)
{
    // Binary is a kind of value nlohmann has and JSON lacks, so the writer throws instead of
    // inventing a form for it.
    EXPECT_THROW(plainJson(Json::binary({1, 2})), std::invalid_argument);
}

} // namespace
} // namespace brevanta
