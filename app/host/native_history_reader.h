#pragma once

#include "app/common/json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

namespace brevanta {

// Sends one agent request and yields its result.
using AgentRequest = std::function<QCoro::Task<JsonObject>(QString method, JsonObject params)>;

// Whether a conversation's folder is one of `excludedFolders` or lies below one, by text.
bool inExcludedFolder(const QString &cwd, const QStringList &excludedFolders);

// Pages through the agent's VS Code threads, active ones first, then archived ones. Each map with
// a text `id` not listed before is copied with `_archived` set to its pass's flag. Fails with
// "Каталог Codex недоступен" for a page without a `data` list and "Неверная страница каталога"
// for a cursor repeated within a pass or more than 1000 cursors in one.
QCoro::Task<JsonArray> listVscodeThreads(AgentRequest request);

// The thread reduced to what a reader of the conversation sees: the user's and the agent's
// messages of each turn, the last turn "inProgress" when the session log's last task event
// (`lastTaskEvent`) is a start.
Json visibleThread(const Json &thread, const std::optional<std::string> &lastTaskEvent);

// The `payload.type` of the last task record ("task_started", "task_complete", "turn_aborted") in
// the session log at `path`, or none. Fails with a FileFailure when the log cannot be read and
// with "Исходный журнал истории повреждён" for a line that is not valid UTF-8, or one with those
// words that is not JSON.
std::optional<std::string> lastTaskEventIn(const QString &path);
// Reads the agent's VS Code conversations, active and archived, with a private agent process
// started from `executable` in `workingDirectory` on a worker thread of its own. A conversation
// in one of `excludedFolders` (or below one) is left out. Each entry is {id, cwd, name, preview,
// updatedAt, _archived}.
QCoro::Task<JsonArray> readNativeHistoryCatalog(QString executable, QString workingDirectory,
                                                QStringList excludedFolders = {});

// Reads one conversation the same way, with its turns reduced by visibleThread; whether its last
// turn still runs comes from its session log, which must lie in the agent's home folder.
QCoro::Task<Json> readNativeVisibleThread(QString executable, QString workingDirectory, QString threadId);

} // namespace brevanta
