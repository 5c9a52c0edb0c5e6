/*
 * Converts the course progress to and from its JSON form and refuses input that breaks the format.
 * Progress::parse() checks the version first, then the overall shape, then the ticks, the notes
 * and the two lesson lists. The readers throw ValidationFailure at the first violation, so a
 * caller gets a complete record or none. toJson() has to write only what these readers accept, or
 * a saved file could not be loaded again.
 */
#include "app/course/progress.h"

#include "app/common/characters.h"

#include <QRegularExpression>

namespace brevanta {

namespace {

// Far beyond eight notes of 10,000 characters with every character escaped.
constexpr std::size_t progressTextLimit = 8 * 1024 * 1024;
// Equal to LessonPageModel::noteLimit; a smaller value here would refuse notes that limit allows.
// Exactly 10,000 still passes.
constexpr qsizetype noteLimit = 10000;

const QString unsupportedVersion = QStringLiteral("Неподдерживаемая версия прогресса");
const QString badFormat = QStringLiteral("Некорректный формат прогресса");
const QString badChecks = QStringLiteral("Некорректные условия проверки");
const QString badNote = QStringLiteral("Некорректная заметка");
const QString badLessonList = QStringLiteral("Некорректный список занятий");

bool isLessonIdText(const Json &value)
{
    // The type is tested before get(), which would otherwise throw the JSON library's own error.
    // ProgressStore sets a file aside as damaged only on a ValidationFailure.
    return value.is_string() && isLessonId(QString::fromStdString(value.get<std::string>()));
}

QString text(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

void checkVersion(const Json &root)
{
    const Json *schema = jsonMember(root, "schema");
    const Json *version = jsonMember(root, "courseVersion");
    // Compared as a double, so both 1 and 1.0 pass, while the string "1" does not.
    if (!root.is_object() || !schema || !schema->is_number() || schema->get<double>() != 1.0 || !version
        || !version->is_string() || version->get<std::string>() != "2.0.0")
        throw ValidationFailure(unsupportedVersion);
}

void readShape(const Json &root, Progress &progress)
{
    const Json *checks = jsonMember(root, "checks");
    const Json *notes = jsonMember(root, "notes");
    const Json *lastLesson = jsonMember(root, "lastLesson");
    const Json *os = jsonMember(root, "os");
    if (!checks || !checks->is_object() || !notes || !notes->is_object() || !lastLesson || !isLessonIdText(*lastLesson)
        || !os || !os->is_string())
        throw ValidationFailure(badFormat);
    const std::string osName = os->get<std::string>();
    if (osName != "Linux" && osName != "Windows" && osName != "macOS")
        throw ValidationFailure(badFormat);
    progress.lastLesson = text(*lastLesson);
    progress.os = QString::fromStdString(osName);
}

bool isCheckNumber(const Json &value)
{
    // Large values are compared unsigned so that they cannot wrap into the range. 9 passes; 10, -1
    // and the fraction form 2.0 fail. After this test the conversion to int in readChecks() cannot
    // overflow.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= 9;
    return value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 9;
}

void readChecks(const Json &checks, Progress &progress)
{
    for (const auto &[id, numbers] : checks.items()) {
        if (!isLessonId(QString::fromStdString(id)) || !numbers.is_array())
            throw ValidationFailure(badChecks);
        // The entry is made before the numbers are read, so an empty list is kept too. Repeats
        // merge: [2, 2, 0] becomes {0, 2}.
        std::set<int> &ticked = progress.checks[QString::fromStdString(id)];
        for (const Json &number : numbers) {
            if (!isCheckNumber(number))
                throw ValidationFailure(badChecks);
            ticked.insert(number.get<int>());
        }
    }
}

void readNotes(const Json &notes, Progress &progress)
{
    for (const auto &[id, note] : notes.items()) {
        // is_string() must come before text(), which requires a string.
        if (!isLessonId(QString::fromStdString(id)) || !note.is_string() || unitCount(text(note)) > noteLimit)
            throw ValidationFailure(badNote);
        progress.notes[QString::fromStdString(id)] = text(note);
    }
}

std::set<QString> readLessonList(const Json *list)
{
    // A missing list is refused like one of the wrong type; an empty array is valid.
    if (!list || !list->is_array())
        throw ValidationFailure(badLessonList);
    std::set<QString> ids;
    for (const Json &id : *list) {
        if (!isLessonIdText(id))
            throw ValidationFailure(badLessonList);
        ids.insert(text(id));
    }
    return ids;
}

Json idArray(const std::set<QString> &ids)
{
    // Starts as an array, so an empty set is written as [] and not as null, which readLessonList()
    // refuses. The ids come out sorted, whatever order they were added in.
    Json array = Json::array();
    for (const QString &id : ids)
        array.push_back(id);
    return array;
}

} // namespace

bool isLessonId(const QString &id)
{
    // Anchored to the whole text, so "L08" matches but "L09" and "L010" do not.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("L0[1-8]")));
    return pattern.match(id).hasMatch();
}

Progress Progress::parse(const QByteArray &text)
{
    const Json root = parseJson(text, progressTextLimit);
    checkVersion(root);
    Progress progress;
    readShape(root, progress);
    // The dereference here and for the notes relies on readShape() having found both members, so
    // it must run first.
    readChecks(*jsonMember(root, "checks"), progress);
    readNotes(*jsonMember(root, "notes"), progress);
    progress.exercises = readLessonList(jsonMember(root, "exercises"));
    progress.challenges = readLessonList(jsonMember(root, "challenges"));
    return progress;
}

Json Progress::toJson() const
{
    // Without entries this is written as {}; a null would fail the object test in readShape().
    Json checksJson = Json::object();
    for (const auto &[id, numbers] : checks.entries()) {
        Json sorted = Json::array();
        for (int number : numbers)
            sorted.push_back(number);
        checksJson[id.toStdString()] = sorted;
    }
    Json notesJson = Json::object();
    for (const auto &[id, note] : notes.entries())
        notesJson[id.toStdString()] = note;
    // The schema and courseVersion must match checkVersion(). evidenceKind is written but not read
    // back.
    return Json{{"schema", 1},
                {"courseVersion", "2.0.0"},
                {"exercises", idArray(exercises)},
                {"checks", checksJson},
                {"challenges", idArray(challenges)},
                {"notes", notesJson},
                {"lastLesson", lastLesson},
                {"os", os},
                {"evidenceKind", "self_report"}};
}

} // namespace brevanta
