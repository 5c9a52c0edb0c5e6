/*
 * Checks how a content card's JSON becomes an ordered list of display parts, and how the course's
 * extra material becomes library entries that close with the sources.
 */
#include "app/course/content_card_model.h"
#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using Kind = ContentPart::Kind;

// Returns a copy, because get_ref() points into a temporary Json that dies with the return
// statement.
JsonObject object(const char *text)
{
    return Json::parse(text).get_ref<const JsonObject &>();
}

TEST(ContentCardModelTest, ShowsTextParagraphsItemsAndCodeInOrder)
{
    const std::vector<ContentPart> parts = contentParts(object(
        R"({"code":"git status","items":["a",true],"paragraphs":["первый",3,1.5,null],"text":"вступление","title":"не показан"})"));
    // The order is fixed by the function, not by the input, where code comes first. Entries that
    // are not strings appear as their JSON text, such as 1.5 and null, and the title is left out.
    const std::vector<ContentPart> expected{
        {Kind::Text, "вступление"}, {Kind::Paragraph, "первый"}, {Kind::Paragraph, "3"}, {Kind::Paragraph, "1.5"},
        {Kind::Paragraph, "null"},  {Kind::Item, "• a"},         {Kind::Item, "• true"},  {Kind::Code, "git status"}};
    EXPECT_EQ(parts, expected);
}

TEST(ContentCardModelTest, IgnoresContentOfOtherTypesButNotBrokenLists)
{
    // Text or code of a wrong type and null paragraphs are skipped, while a list given as a string
    // or object fails.
    EXPECT_TRUE(contentParts(object(R"({"text":5,"code":[],"paragraphs":null})")).empty());
    EXPECT_FALSE(test::failureMessage([] { contentParts(object(R"({"items":"one"})")); }).isEmpty());
    EXPECT_FALSE(test::failureMessage([] { contentParts(object(R"({"paragraphs":{}})")); }).isEmpty());
}

TEST(ContentCardModelTest, TheLibraryEndsWithTheSourcesEntry)
{
    const std::vector<JsonObject> bare = libraryEntries(object(R"({"version":"2.0","lessons":[]})"));
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(Json(bare[0]), Json::parse(R"({"title":"Источники курса 2.0","code":""})"));

    const std::vector<JsonObject> full = libraryEntries(object(R"({
        "intro":[{"title":"Вступление"}],"appendices":[{"title":"Приложение","text":"t"}],
        "sources":[{"id":"S1","title":"Первый","url":"https://example.org/1"},{"id":2,"title":"Второй","url":"u"}]})"));
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(Json(full[0])["title"], "Вступление");
    EXPECT_EQ(Json(full[1])["title"], "Приложение");
    // Each source is "id · title" with its url below, and a blank line separates sources. The
    // numeric id 2 is accepted too.
    EXPECT_EQ(Json(full[2])["code"], "S1 · Первый\nhttps://example.org/1\n\n2 · Второй\nu");
    EXPECT_FALSE(test::failureMessage([] { libraryEntries(object(R"({"intro":[{"text":"no title"}]})")); }).isEmpty());
}

} // namespace
} // namespace brevanta
