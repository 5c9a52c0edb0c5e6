#pragma once

#include "app/common/json.h"

#include <QString>

namespace brevanta {

// The rows of the chat list: the projects in the host's order, each VS Code chat merged into the
// row of the project that continues it (by project id or by agent thread id), then the remaining
// chats in the chat list's order. A merged row also takes the chat's "can_continue".
JsonArray sidebarConversations(const JsonArray &projects, const JsonArray &vscodeChats);

// Whether a row is shown for the query: its label, a space and its directory, lower-cased,
// contain the trimmed, lower-cased query. An empty query shows every row.
bool sidebarRowMatches(const Json &row, const QString &query);

} // namespace brevanta
