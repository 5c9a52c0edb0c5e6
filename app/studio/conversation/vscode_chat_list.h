#pragma once

#include "app/common/json.h"

#include <QString>

namespace brevanta {

// The chats of the VS Code chats page: the snapshot's chats by the text form of their "id", a later
// one replacing an earlier one in its place, with the catalogue's chats merged over them (the
// catalogue's keys win) and its new chats appended.
JsonArray mergeVscodeChats(const Json &snapshotChats, const JsonArray &catalog);

// Whether a chat's name and message texts, lower-cased and joined by spaces, contain the query
// trimmed and lower-cased; an empty query matches every chat.
bool vscodeChatMatches(const Json &chat, const QString &query);

// "dd.MM.yyyy · HH:mm" in local time: a number is Unix seconds (rounded to the millisecond), any
// other value a date-time text. Empty for a value that does not parse.
QString chatTime(const Json &value);

// The word for a chat's last turn status: "завершён", "прерван", "ошибка", "был в работе", else
// "нет данных".
QString turnStatusWord(const Json &status);

} // namespace brevanta
