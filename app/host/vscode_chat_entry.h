#pragma once

#include "app/common/json.h"

#include <QString>
#include <QStringList>

namespace brevanta {

// The project id of a taken-over VS Code chat: "vscode-" and the hex SHA-256 of the thread id.
QString vscodeChatProjectId(const QString &threadId);

// The catalogue entry of an agent thread record as the listing gives it (`_archived` marks the
// archived pass), without the thread's messages; it may be continued when its folder lies in
// one of `projectRoots`.
Json vscodeChatEntry(const Json &record, const QStringList &projectRoots);

// The last messages people see in a thread read with its turns: {role, text} with the text cut,
// and the presentation phase of an assistant message.
JsonArray vscodeChatMessages(const Json &thread);

// The status of the thread's last turn, or null when it has none.
Json lastTurnStatus(const Json &thread);

} // namespace brevanta
