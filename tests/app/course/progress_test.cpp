/*
 * Fixes the JSON form of Progress and the rules by which parse() accepts or refuses a text. Good
 * values go through toJson() and back through parse(), and equality closes the circle. For the
 * refusals, withMember() spoils one member of an otherwise valid progress, so each expected
 * message can be traced to a single cause.
 */
#include "app/course/progress.h"
#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using test::failureMessage;

// A valid progress text with one member replaced (or, with a null value, removed).
QByteArray withMember(const char *key, const Json &value)
{
    Json root = Progress{}.toJson();
    // Null stands for removal here, so this helper cannot build a text whose member is an actual
    // null.
    if (value.is_null())
        root.erase(key);
    else
        root[key] = value;
    return QByteArray::fromStdString(root.dump());
}

TEST(ProgressTest, WritesItsFixedFormWithSortedSetsAndMapsInOrder)
{
    Progress progress;
    progress.exercises = {"L03", "L01"};
    // L02 is added before L01 and stays first in the output, as do the notes in their own map,
    // while the numbers inside a set are sorted: {2, 0} becomes [0,2].
    progress.checks[QStringLiteral("L02")] = {2, 0};
    progress.checks[QStringLiteral("L01")] = {};
    progress.challenges = {"L02"};
    progress.notes[QStringLiteral("L05")] = QStringLiteral("заметка");
    progress.notes[QStringLiteral("L01")] = QString();
    progress.lastLesson = QStringLiteral("L05");
    progress.os = QStringLiteral("macOS");

    EXPECT_EQ(progress.toJson().dump(),
              R"({"schema":1,"courseVersion":"2.0.0","exercises":["L01","L03"],"checks":{"L02":[0,2],"L01":[]},)"
              R"("challenges":["L02"],"notes":{"L05":"заметка","L01":""},"lastLesson":"L05","os":"macOS",)"
              R"("evidenceKind":"self_report"})");
    // Indentation makes no difference to parse(). The null note on L01 comes back as an empty
    // string, which QString compares as equal.
    EXPECT_EQ(Progress::parse(QByteArray::fromStdString(progress.toJson().dump(2))), progress);
}

TEST(ProgressTest, ReadsRepeatedEntriesOnceAndIgnoresOtherKeys)
{
    Json root = Progress{}.toJson();
    // A schema of 1.0 counts as 1, although a check number written as 1.0 is refused.
    root["schema"] = 1.0;
    root["checks"] = {{"L01", {0, 2, 2}}};
    root["exercises"] = {"L02", "L02"};
    // The evidence kind is written but not checked on reading, and unknown keys such as extra are
    // passed over.
    root["evidenceKind"] = "other";
    root["extra"] = true;
    const Progress progress = Progress::parse(QByteArray::fromStdString(root.dump()));
    EXPECT_EQ(*progress.checks.find(QStringLiteral("L01")), (std::set<int>{0, 2}));
    EXPECT_EQ(progress.exercises, (std::set<QString>{"L02"}));
    EXPECT_EQ(Progress::parse(QByteArray::fromStdString(Progress{}.toJson().dump())), Progress{});
}

TEST(ProgressTest, RefusesEachBreachWithItsOwnText)
{
    const QString version = QStringLiteral("Неподдерживаемая версия прогресса");
    const QString format = QStringLiteral("Некорректный формат прогресса");
    const QString checks = QStringLiteral("Некорректные условия проверки");
    const QString note = QStringLiteral("Некорректная заметка");
    const QString lessons = QStringLiteral("Некорректный список занятий");
    struct Case
    {
        QByteArray text;
        QString message;
    };
    // Nested braces build objects: {{"L01", {10}}} is {"L01":[10]}. Several rows sit just past a
    // limit, such as check numbers 10 and -1 or a note of 10001 characters. The ids with a
    // trailing newline show that the whole id must match. A missing member gets the text of its
    // own check: notes the format text, exercises the lesson list text.
    const Case cases[] = {
        {"[]", version},
        {withMember("schema", 2), version},
        {withMember("schema", "1"), version},
        {withMember("courseVersion", "2.0"), version},
        {withMember("checks", Json::array()), format},
        {withMember("notes", nullptr), format},
        {withMember("lastLesson", "L09"), format},
        {withMember("lastLesson", "L01\n"), format},
        {withMember("os", "linux"), format},
        {withMember("checks", {{"L01", {10}}}), checks},
        {withMember("checks", {{"L01", {1.5}}}), checks},
        {withMember("checks", {{"L01", {1.0}}}), checks},
        {withMember("checks", {{"L01", {-1}}}), checks},
        {withMember("checks", {{"L09", {0}}}), checks},
        {withMember("checks", {{"L01", 0}}), checks},
        {withMember("notes", {{"L01", std::string(10001, 'a')}}), note},
        {withMember("notes", {{"L01", 5}}), note},
        {withMember("notes", {{"L1", ""}}), note},
        {withMember("notes", {{"L01\n", ""}}), note},
        {withMember("exercises", {"L09"}), lessons},
        {withMember("exercises", nullptr), lessons},
        {withMember("challenges", {1}), lessons},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.text.toStdString());
        EXPECT_EQ(failureMessage([&] { Progress::parse(item.text); }), item.message);
    }
    // For broken JSON and for invalid UTF-8 the wording is left open; a failure with some text is
    // enough.
    EXPECT_FALSE(failureMessage([] { Progress::parse("{"); }).isEmpty());
    EXPECT_FALSE(failureMessage([] { Progress::parse("\"\xff\""); }).isEmpty());
}

TEST(ProgressTest, ANoteIsMeasuredInUtf16Units)
{
    // Ten thousand units, each a Cyrillic letter of two UTF-8 bytes.
    QString note(10000, QChar(0x0434));
    // The note takes 20000 bytes in UTF-8, so a limit counted in bytes would refuse it. With one
    // more unit, 10001, it is refused.
    EXPECT_EQ(Progress::parse(withMember("notes", {{"L01", note}})).notes.find(QStringLiteral("L01"))->size(), 10000);
    note.append(QChar(u'a'));
    EXPECT_EQ(failureMessage([&] { Progress::parse(withMember("notes", {{"L01", note}})); }),
              QStringLiteral("Некорректная заметка"));
}

} // namespace
} // namespace brevanta
