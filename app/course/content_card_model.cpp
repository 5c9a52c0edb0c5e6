/*
 * Flattens course JSON into the lines a card shows and into the list of library entries. Both go
 * through optionalArray(), which treats a missing list as empty but fails on a value of another
 * type.
 */
#include "app/course/content_card_model.h"

#include "app/course/course.h"

namespace brevanta {

namespace {

QString shown(const Json &value)
{
    // Strings are taken directly because dump() would put them in quotes; the number 5 becomes 5
    // and a list becomes its JSON text.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

// The elements of an optional array member; absent or null gives none.
JsonArray optionalArray(const JsonObject &card, const char *key)
{
    const JsonField<JsonArray> field = jsonField<JsonArray>(Json(card), key);
    if (field.absentOrNull())
        return {};
    if (!field.present())
        throw courseContentFailure(QString::fromLatin1(key));
    return field.value;
}

void appendMemoEntries(const JsonObject &root, const char *key, std::vector<JsonObject> &entries)
{
    for (const Json &entry : optionalArray(root, key)) {
        // One entry without a string `title` fails the whole list, and the message names the
        // list's key, not the entry.
        if (!entry.is_object() || !jsonField<QString>(entry, "title").present())
            throw courseContentFailure(QString::fromLatin1(key));
        entries.push_back(entry.get_ref<const JsonObject &>());
    }
}

QString sourcesText(const JsonObject &root)
{
    QStringList sources;
    for (const Json &source : optionalArray(root, "sources")) {
        const auto part = [&](const char *key) {
            const Json *value = jsonMember(source, key);
            return value ? shown(*value) : QString();
        };
        // A missing member leaves its place empty but keeps the separators: a source with only the
        // id A gives "A · " and an empty second line.
        sources.append(part("id") + QStringLiteral(" · ") + part("title") + QLatin1Char('\n') + part("url"));
    }
    return sources.join(QStringLiteral("\n\n"));
}

} // namespace

std::vector<ContentPart> contentParts(const JsonObject &card)
{
    std::vector<ContentPart> parts;
    const Json value(card);
    // A `text` that is not a string is left out without failing, unlike `paragraphs`; `code` below
    // is treated the same way.
    if (const JsonField<QString> text = jsonField<QString>(value, "text"); text.present())
        parts.push_back({ContentPart::Kind::Text, text.value});
    for (const Json &paragraph : optionalArray(card, "paragraphs"))
        parts.push_back({ContentPart::Kind::Paragraph, shown(paragraph)});
    for (const Json &item : optionalArray(card, "items"))
        parts.push_back({ContentPart::Kind::Item, QStringLiteral("• ") + shown(item)});
    if (const JsonField<QString> code = jsonField<QString>(value, "code"); code.present())
        parts.push_back({ContentPart::Kind::Code, code.value});
    return parts;
}

std::vector<JsonObject> libraryEntries(const JsonObject &courseRoot)
{
    std::vector<JsonObject> entries;
    appendMemoEntries(courseRoot, "intro", entries);
    appendMemoEntries(courseRoot, "appendices", entries);
    // Stored under `code`, the sources come out of contentParts() as one code part, which the card
    // shows as selectable text.
    entries.push_back(JsonObject{{"title", "Источники курса 2.0"}, {"code", sourcesText(courseRoot).toStdString()}});
    return entries;
}

} // namespace brevanta
