#pragma once

#include "app/common/json.h"

#include <QString>

#include <vector>

namespace brevanta {

// One line of a content card, in the order the card shows them.
struct ContentPart
{
    enum class Kind { Text, Paragraph, Item, Code };

    Kind kind;
    QString text;

    bool operator==(const ContentPart &) const = default;
};

// The parts a card or memo entry shows: its `text`, each of its `paragraphs`, each of its
// `items` as a bullet line, and its `code`. Values that are not strings are shown as their JSON
// text; `paragraphs` or `items` that are not arrays fail as broken course content.
std::vector<ContentPart> contentParts(const JsonObject &card);

// The collapsible entries of the library: the memo entries of `intro` and `appendices`, then
// one entry holding every source.
std::vector<JsonObject> libraryEntries(const JsonObject &courseRoot);

} // namespace brevanta
