/*
 * Tests course parsing on small inline JSON and checks the shipped course file against stricter
 * release rules. Parsing validates only the outer shape, while lesson getters validate their own
 * values when read. A file can therefore load and still fail later, which is why the release check
 * calls the getters of each lesson and inspects the raw cards as well.
 */
#include "app/course/course.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/temp_dir.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <set>

namespace brevanta {
namespace {

using test::failureMessage;

// Malformed input makes this throw, so tests that expect a failure call it inside
// failureMessage().
Course courseOf(const char *text)
{
    return Course::parse(QByteArray(text));
}

// The shipped file, read as the release requires of it: every getter of every lesson, and the
// card rules the screens rely on.
void expectReleaseContent(const Course &course)
{
    EXPECT_FALSE(course.version().isEmpty());
    ASSERT_EQ(course.lessons().size(), 8u);
    const std::set<std::string> types{"checklist", "prompt", "challenge", "explain", "steps"};
    for (std::size_t index = 0; index < course.lessons().size(); ++index) {
        const Lesson &lesson = course.lessons()[index];
        SCOPED_TRACE(index);
        // Ids follow the position in the list: index 0 must be L01 and index 7 must be L08.
        EXPECT_EQ(lesson.id(), QStringLiteral("L0%1").arg(index + 1));
        EXPECT_FALSE(lesson.goal().isEmpty());
        EXPECT_FALSE(lesson.why().isEmpty());
        EXPECT_FALSE(lesson.prompt().isEmpty());
        EXPECT_LE(lesson.checks().size(), 10);
        EXPECT_FALSE(lesson.cardsOfType("challenge").empty());
        // One of the two kinds is enough; the check fails only when both are absent.
        EXPECT_FALSE(lesson.cardsOfType("explain").empty() && lesson.cardsOfType("steps").empty());
        for (const JsonObject &card : lesson.cards()) {
            // The copy is const, where operator[] on a missing key is undefined, so each lookup
            // below comes after contains().
            const Json value(card);
            ASSERT_TRUE(value.contains("type") && types.contains(value["type"].get<std::string>()));
            for (const char *key : {"text", "code", "title"})
                EXPECT_TRUE(!value.contains(key) || value[key].is_string()) << key;
            for (const char *key : {"paragraphs", "items"})
                EXPECT_TRUE(!value.contains(key) || value[key].is_array()) << key;
        }
    }
    for (const char *part : {"intro", "appendices"}) {
        const Json entries(course.raw().at(part));
        ASSERT_TRUE(entries.is_array());
        for (const Json &entry : entries)
            EXPECT_TRUE(entry.contains("title") && entry["title"].is_string());
    }
    // The library's last entry lists the references of what the lessons teach.
    const Json sources(course.raw().at("sources"));
    ASSERT_TRUE(sources.is_array());
    EXPECT_FALSE(sources.empty());
    std::set<std::string> ids;
    for (const Json &source : sources) {
        SCOPED_TRACE(source.dump());
        // Stops at the first missing or empty value, because the lines below read id and url as
        // strings.
        for (const char *key : {"id", "title", "url"})
            ASSERT_TRUE(source.contains(key) && source[key].is_string() && !source[key].get<std::string>().empty()) << key;
        // insert() reports false in second when the id is already in the set, which exposes
        // duplicates.
        EXPECT_TRUE(ids.insert(source["id"].get<std::string>()).second) << "each id once";
        EXPECT_TRUE(source["url"].get<std::string>().starts_with("https://"));
    }
}

TEST(CourseContentTest, TheShippedFileHoldsEightWellFormedLessons)
{
    expectReleaseContent(test::runTask(Course::load(QStringLiteral(BREVANTA_COURSE_SOURCE))));
}

TEST(CourseContentTest, TheBuildShipsTheFileBesideTheExecutable)
{
    // Comparing the whole text catches a copy beside the executable that no longer matches the
    // source file.
    const QString shipped = courseAssetPath(QStringLiteral(BREVANTA_APP_BINARY_DIR));
    EXPECT_EQ(test::readText(shipped.toStdString()), test::readText(BREVANTA_COURSE_SOURCE));
}

TEST(CourseContentTest, LessonsJoinPromptsAndNumberChecksAcrossCards)
{
    const Course course = courseOf(R"({"version":"2.0","lessons":[
        {"id":"L01","goal":"g","why":"w","cards":[
          {"type":"prompt","code":"first"},{"type":"checklist","items":["a","b"]},
          {"type":"explain"},{"type":"prompt","code":"second"},{"type":"checklist","items":["c"]},
          {"type":"checklist"},{"type":"note","code":"unused"},{"code":"untyped"}]},
        {"id":"L02","goal":"g","why":"w","cards":[]}]})");
    const Lesson &first = course.lessons()[0];
    // Only prompt cards contribute, joined by a blank line; the code of the note and of the
    // untyped card stays out.
    EXPECT_EQ(first.prompt(), QStringLiteral("first\n\nsecond"));
    // Items run on across checklists, so "c" from the second list gets index 2. A checklist
    // without items adds nothing.
    EXPECT_EQ(first.checks(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(first.cardsOfType("explain").size(), 1u);
    EXPECT_TRUE(first.cardsOfType("note").size() == 1 && first.cardsOfType("challenge").empty());
    const Lesson &second = course.lessons()[1];
    EXPECT_EQ(second.prompt(), QString());
    EXPECT_TRUE(second.checks().isEmpty());
}

TEST(CourseContentTest, LoadingValidatesOnlyTheRootVersionAndLessons)
{
    struct Case
    {
        const char *text;
        bool loads;
    };
    // The first row loads although its id is a number and its other fields are absent, since
    // lesson values are left to the getters. Among the rejected rows, ["L01"] shows that each
    // lesson must at least be an object.
    const Case cases[] = {
        {R"({"version":"2.0","lessons":[{"id":7}]})", true},
        {R"({"version":"2.0","lessons":[]})", true},
        {R"([])", false},
        {R"({"version":2,"lessons":[]})", false},
        {R"({"lessons":[]})", false},
        {R"({"version":"2.0","lessons":{}})", false},
        {R"({"version":"2.0","lessons":["L01"]})", false},
        {R"({"version":)", false},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.text);
        EXPECT_EQ(failureMessage([&] { courseOf(item.text); }).isEmpty(), item.loads);
    }
}

TEST(CourseContentTest, GettersFailOnValuesOfTheWrongType)
{
    const Course course = courseOf(R"({"version":"2.0","lessons":[
        {"id":7,"goal":"g","cards":[{"type":"prompt","code":1},{"type":"checklist","items":[1]}]},
        {"id":"L02","goal":"g","why":"w","cards":[3]}]})");
    const Lesson &first = course.lessons()[0];
    // In order: a numeric id, an absent why, a numeric prompt code, a numeric check item, and a
    // card that is no object. All must fail with the same opening words.
    for (const auto &read : std::vector<std::function<void()>>{[&] { first.id(); }, [&] { first.why(); },
                                                               [&] { first.prompt(); }, [&] { first.checks(); },
                                                               [&] { course.lessons()[1].cards(); }})
        EXPECT_TRUE(failureMessage(read).startsWith(QStringLiteral("Содержание курса повреждено")));
    // Damage in neighbouring values does not affect a getter whose own value is sound.
    EXPECT_EQ(first.goal(), QStringLiteral("g"));
}

TEST(CourseContentTest, AMissingFileFails)
{
    // The directory is new and empty, so course.json cannot exist in it.
    test::TempDir dir;
    EXPECT_FALSE(failureMessage([&] { test::runTask(Course::load(test::qpath(dir / "course.json"))); }).isEmpty());
}

} // namespace
} // namespace brevanta
