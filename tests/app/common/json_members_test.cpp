/*
 * Checks the helpers that read one member of a JSON value by its key, against a constant object
 * with members of different kinds. jsonMemberAs gives a value when the kind fits, jsonMemberText
 * puts an empty string in place of none, and jsonMemberTextForm writes non-text values as JSON. A
 * value that is no object reads like one without members.
 */
#include "app/common/json_members.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

const Json member{{"text", "x"}, {"empty", ""}, {"int", 7}, {"float", 7.5}, {"yes", true}, {"null", nullptr},
                  {"list", {1, "a"}}, {"map", {{"k", 1}}}};

TEST(JsonMembers, EachKindOfMemberReadsTheSameWayEverywhere)
{
    struct Case
    {
        const char *key;
        std::optional<QString> text;
        std::optional<QString> textForm;
    };
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"text", QStringLiteral("x"), QStringLiteral("x")},
        {"empty", QString(), QString()},
        {"int", std::nullopt, QStringLiteral("7")},
        {"float", std::nullopt, QStringLiteral("7.5")},
        {"yes", std::nullopt, QStringLiteral("true")},
        {"list", std::nullopt, QStringLiteral(R"([1,"a"])")},
        {"map", std::nullopt, QStringLiteral(R"({"k":1})")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(jsonMemberAs<QString>(member, c.key), c.text);
        // This form cannot tell an empty text from a missing or mistyped one: "empty", "missing"
        // and "int" all give an empty string.
        EXPECT_EQ(jsonMemberText(member, c.key), c.text.value_or(QString()));
        EXPECT_EQ(jsonMemberTextForm(member, c.key), c.textForm);
    }
}

TEST(JsonMembers, NumbersKeepTheirKindAndOnlyObjectsHaveMembers)
{
    EXPECT_EQ(jsonMemberAs<std::int64_t>(member, "int"), 7);
    EXPECT_EQ(jsonMemberAs<std::int64_t>(member, "float"), std::nullopt);
    // An integer widens to 7.0, while 7.5 above is not cut down to 7.
    EXPECT_EQ(jsonMemberAs<double>(member, "int"), 7.0);
    EXPECT_EQ(jsonMemberAs<bool>(member, "int"), std::nullopt);
    EXPECT_EQ(jsonMemberAs<bool>(member, "yes"), true);
    // The array holds `member` itself, so "text" exists one level down and must still not be
    // found.
    for (const Json &notAnObject : {Json(), Json("text"), Json::array({member})}) {
        EXPECT_EQ(jsonMemberAs<QString>(notAnObject, "text"), std::nullopt);
        EXPECT_EQ(jsonMemberText(notAnObject, "text"), QString());
        EXPECT_EQ(jsonMemberTextForm(notAnObject, "text"), std::nullopt);
    }
}

TEST(JsonMembers, TheTextFormOfAValueWritesAllButTextsAsJson)
{
    EXPECT_EQ(jsonTextForm(Json("a \"b\"")), QStringLiteral("a \"b\""));
    // A null standing alone is written out, whereas jsonMemberTextForm gives none for a null
    // member.
    EXPECT_EQ(jsonTextForm(Json()), QStringLiteral("null"));
    EXPECT_EQ(jsonTextForm(Json(12)), QStringLiteral("12"));
}

} // namespace
} // namespace brevanta
