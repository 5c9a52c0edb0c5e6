/*
 * Covers reading JSON text and then reading typed fields out of the result. parseJson takes the
 * text with a byte limit and either returns one value, with key order and number kinds kept, or
 * throws ValidationFailure. jsonField then reports a member as absent, null, of the wrong type or
 * present with its value, so a caller can treat these cases differently. Several tests write the
 * parsed value back with plainJson, which makes order and number forms visible as text.
 */
#include "app/common/failures.h"
#include "app/common/json.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

TEST(ParseJson, ReadsOneValueKeepingOrderAndNumberKinds)
{
    Json value = parseJson(std::string_view(R"( {"z": 1, "a": 1.0, "m": "\u00e9"} )"), 100);
    EXPECT_EQ(plainJson(value), "{\"z\":1,\"a\":1.0,\"m\":\"\xc3\xa9\"}");
    EXPECT_TRUE(value["z"].is_number_integer());
    EXPECT_TRUE(value["a"].is_number_float());
}

TEST(ParseJson, AcceptsTextOfExactlyTheLimit)
{
    EXPECT_EQ(parseJson(QByteArray("[1,2]"), 5), Json::array({1, 2}));
    // The trailing space would be valid JSON, but it is the sixth byte and the limit is five.
    EXPECT_THROW(parseJson(QByteArray("[1,2] "), 5), ValidationFailure);
}

TEST(ParseJson, RefusesWhatIsNotExactlyOneValidValue)
{
    // 600 levels lie beyond the 512 allowed and 500 within them, so the two differ in depth alone.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::string fine = std::string(500, '[') + std::string(500, ']');
    for (const std::string &text : {std::string(), std::string("  "), std::string("{\"a\":}"),
                                    std::string("{} {}"), std::string("[1]x"), std::string("\"\xff\""),
                                    std::string("\"\\ud800\""), std::string("// c\n1"), deep}) {
        SCOPED_TRACE(text.substr(0, 20));
        try {
            // The limit is 1,048,576 bytes and the longest text has 1,200, so none of these is
            // refused for its size.
            parseJson(text, 1 << 20);
            ADD_FAILURE() << "accepted";
        } catch (const ValidationFailure &failure) {
            EXPECT_EQ(failure.message(), QStringLiteral("Некорректный JSON"));
        }
    }
    EXPECT_NO_THROW(parseJson(fine, 1 << 20));
}

TEST(ParseJson, NestsUpTo512LevelsAndNoDeeper)
{
    // Wraps the number 1 in `levels` containers: two levels of objects give {"k":{"k":1}}. The
    // number itself adds no level, so 512 containers around it still pass.
    const auto nested = [](int levels, bool objects) {
        std::string text;
        for (int level = 0; level < levels; ++level)
            text += objects ? "{\"k\":" : "[";
        text += "1";
        for (int level = 0; level < levels; ++level)
            text += objects ? "}" : "]";
        return text;
    };
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects);
        EXPECT_NO_THROW(parseJson(nested(512, objects), 1 << 20));
        EXPECT_THROW(parseJson(nested(513, objects), 1 << 20), ValidationFailure);
    }
}

TEST(ParseJson, ARepeatedKeyKeepsItsFirstPlaceAndLastValueInSmallAndLargeObjects)
{
    // "a" stays ahead of "b" although its value 3 came last, and the object inside the list
    // follows the same rule.
    EXPECT_EQ(plainJson(parseJson(std::string_view(R"({"a":1,"b":[{"x":1,"x":2}],"a":3})"), 100)),
              R"({"a":3,"b":[{"x":2}]})");

    std::string large = "{";
    std::string expected = "{";
    // Forty keys stand for a large object. "k5" comes again after "k39", yet "late" must appear
    // between "k4" and "k6".
    for (int index = 0; index < 40; ++index) {
        large += "\"k" + std::to_string(index) + "\":" + std::to_string(index) + ",";
        expected += "\"k" + std::to_string(index) + "\":" + (index == 5 ? "\"late\"" : std::to_string(index)) + ",";
    }
    // The inner "k5" keeps its 0: repeats are matched within one object, not across nested ones.
    large += R"("k5":"late","tail":{"deep":[1,{"k5":0}]}})";
    expected += R"("tail":{"deep":[1,{"k5":0}]}})";
    EXPECT_EQ(plainJson(parseJson(large, 1 << 20)), expected);
}

TEST(JsonField, TellsAbsentNullWrongTypeAndPresentApart)
{
    const Json object = Json::parse(R"({"text": "x", "null": null, "int": 7, "float": 7.5, "list": [1], "map": {"k": 1},
                                        "yes": true, "huge": 18446744073709551615})");
    EXPECT_EQ(jsonField<QString>(object, "missing").presence, JsonPresence::Absent);
    EXPECT_EQ(jsonField<QString>(object, "null").presence, JsonPresence::Null);
    EXPECT_TRUE(jsonField<QString>(object, "null").absentOrNull());
    EXPECT_EQ(jsonField<QString>(object, "int").presence, JsonPresence::WrongType);
    EXPECT_EQ(jsonField<QString>(object, "text").value, QStringLiteral("x"));
    EXPECT_EQ(jsonField<std::string>(object, "text").value, "x");

    EXPECT_EQ(jsonField<std::int64_t>(object, "int").value, 7);
    EXPECT_EQ(jsonField<std::int64_t>(object, "float").presence, JsonPresence::WrongType);
    // Above the largest int64, 9223372036854775807, so it is refused instead of wrapping round to
    // -1.
    EXPECT_EQ(jsonField<std::int64_t>(object, "huge").presence, JsonPresence::WrongType);
    // Integers are accepted where a double is asked for, but not the other way round.
    EXPECT_EQ(jsonField<double>(object, "int").value, 7.0);
    EXPECT_EQ(jsonField<double>(object, "float").value, 7.5);
    EXPECT_EQ(jsonField<bool>(object, "yes").value, true);
    EXPECT_EQ(jsonField<bool>(object, "int").presence, JsonPresence::WrongType);

    EXPECT_EQ(jsonField<JsonArray>(object, "list").value, JsonArray{1});
    EXPECT_EQ(jsonField<JsonArray>(object, "map").presence, JsonPresence::WrongType);
    EXPECT_EQ(Json(jsonField<JsonObject>(object, "map").value), Json::object({{"k", 1}}));
    EXPECT_EQ(jsonField<JsonObject>(object, "list").presence, JsonPresence::WrongType);
}

TEST(JsonField, FindsNoMembersInANonObject)
{
    // The array has an element equal to the key, which does not make it a member.
    EXPECT_EQ(jsonField<QString>(Json::array({"text"}), "text").presence, JsonPresence::Absent);
    EXPECT_EQ(jsonMember(Json("text"), "text"), nullptr);
}

TEST(JsonQString, RoundTripsAsUtf8)
{
    const QString text = QStringLiteral("Привет");
    Json value = {{"name", text}};
    EXPECT_EQ(value["name"].get<std::string>(), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
    EXPECT_EQ(value["name"].get<QString>(), text);
}

} // namespace
} // namespace brevanta
