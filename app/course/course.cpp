/*
 * Reads the course file and gives typed access to its lessons. Course::load() passes the file's
 * bytes to parse(), which checks the root, `version` and the lesson list and wraps each lesson's
 * JSON object in a Lesson. What lies inside a lesson is checked only by the getter that reads it,
 * so a course that loads can still fail when a lesson is used. checks() and prompt() build on
 * cardsOfType(), which filters the result of cards().
 */
#include "app/course/course.h"

#include "app/common/private_files.h"

namespace brevanta {

namespace {

// The content file is a few dozen kilobytes; anything near this is not the course.
constexpr qint64 courseFileLimit = 4 * 1024 * 1024;

QString lessonText(const JsonObject &lesson, const char *key)
{
    const JsonField<QString> field = jsonField<QString>(Json(lesson), key);
    if (!field.present())
        throw courseContentFailure(QString::fromLatin1(key));
    return field.value;
}

} // namespace

ValidationFailure courseContentFailure(const QString &where)
{
    return ValidationFailure(QStringLiteral("Содержание курса повреждено: %1").arg(where));
}

Lesson::Lesson(JsonObject raw)
    : m_raw(std::move(raw))
{
}

QString Lesson::id() const
{
    return lessonText(m_raw, "id");
}

QString Lesson::goal() const
{
    return lessonText(m_raw, "goal");
}

QString Lesson::why() const
{
    return lessonText(m_raw, "why");
}

std::vector<JsonObject> Lesson::cards() const
{
    const JsonField<JsonArray> field = jsonField<JsonArray>(Json(m_raw), "cards");
    if (!field.present())
        throw courseContentFailure(QStringLiteral("cards"));
    std::vector<JsonObject> cards;
    for (const Json &card : field.value) {
        // One card that is not an object fails the whole list, and with it every getter that goes
        // through cards().
        if (!card.is_object())
            throw courseContentFailure(QStringLiteral("cards"));
        cards.push_back(card.get_ref<const JsonObject &>());
    }
    return cards;
}

std::vector<JsonObject> Lesson::cardsOfType(const char *type) const
{
    std::vector<JsonObject> found;
    // cards() returns fresh copies, so moving a card out of them leaves m_raw untouched.
    for (JsonObject &card : cards()) {
        const auto kind = card.find("type");
        // A card whose `type` is missing or not a string is passed over, not reported.
        if (kind != card.end() && kind->second.is_string() && kind->second.get<std::string>() == type)
            found.push_back(std::move(card));
    }
    return found;
}

QStringList Lesson::checks() const
{
    QStringList checks;
    for (const JsonObject &card : cardsOfType("checklist")) {
        const JsonField<JsonArray> items = jsonField<JsonArray>(Json(card), "items");
        // Only a checklist with no `items` at all is skipped; any other value that is not a list
        // fails in the next check.
        if (items.presence == JsonPresence::Absent)
            continue;
        if (!items.present())
            throw courseContentFailure(QStringLiteral("checklist"));
        for (const Json &item : items.value) {
            if (!item.is_string())
                throw courseContentFailure(QStringLiteral("checklist"));
            // Items of all checklists share one numbering: after a first card with two items, the
            // second card's first item has index 2.
            checks.append(QString::fromStdString(item.get<std::string>()));
        }
    }
    return checks;
}

QString Lesson::prompt() const
{
    QStringList parts;
    for (const JsonObject &card : cardsOfType("prompt")) {
        const JsonField<QString> code = jsonField<QString>(Json(card), "code");
        if (!code.present())
            throw courseContentFailure(QStringLiteral("prompt"));
        parts.append(code.value);
    }
    return parts.join(QStringLiteral("\n\n"));
}

QCoro::Task<Course> Course::load(QString path)
{
    // Nothing is awaited here, so reading and parsing run in one go on the calling thread; a
    // failure is kept in the task and thrown to whoever awaits it.
    co_return parse(readRegularFile(path, courseFileLimit));
}

Course Course::parse(const QByteArray &text)
{
    // The parser gets the same limit as the file reader, so text handed straight to parse() meets
    // it too.
    const Json root = parseJson(text, std::size_t(courseFileLimit));
    if (!root.is_object())
        throw courseContentFailure(QStringLiteral("корень файла"));
    const JsonField<QString> version = jsonField<QString>(root, "version");
    if (!version.present())
        throw courseContentFailure(QStringLiteral("version"));
    const JsonField<JsonArray> lessons = jsonField<JsonArray>(root, "lessons");
    if (!lessons.present())
        throw courseContentFailure(QStringLiteral("lessons"));
    std::vector<Lesson> read;
    for (const Json &lesson : lessons.value) {
        if (!lesson.is_object())
            throw courseContentFailure(QStringLiteral("lessons"));
        read.emplace_back(lesson.get_ref<const JsonObject &>());
    }
    // The whole root is kept beside the lessons, so members that are not checked here stay
    // available through raw().
    return Course(version.value, std::move(read), root.get_ref<const JsonObject &>());
}

Course::Course(QString version, std::vector<Lesson> lessons, JsonObject raw)
    : m_version(std::move(version))
    , m_lessons(std::move(lessons))
    , m_raw(std::move(raw))
{
}

QString courseAssetPath(const QString &bundleDirectory)
{
    return bundleDirectory + QStringLiteral("/data/app_assets/assets/course.json");
}

} // namespace brevanta
