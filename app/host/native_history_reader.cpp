#include "app/host/native_history_reader.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/common/toolkit_errors.h"
#include "app/host/codex_bridge.h"
#include "app/host/project_paths.h"
#include "app/host/worker_thread.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <algorithm>
#include <set>

namespace brevanta {

namespace {

constexpr int pageSize = 100;
constexpr std::size_t cursorLimit = 1000;
// A log line longer than this is not read.
constexpr std::size_t logLineLimit = std::size_t(64) << 20;

const QString brokenLogText = QStringLiteral("Исходный журнал истории повреждён");

QCoro::Task<> listOnePass(const AgentRequest &request, bool archived, std::set<std::string> &seen, JsonArray &records)
{
    std::set<std::string> cursors;
    std::optional<std::string> cursor;
    while (true) {
        JsonObject params{{"limit", pageSize}, {"sourceKinds", Json::array({"vscode"})}, {"archived", archived}};
        if (cursor)
            params["cursor"] = *cursor;
        QCoro::Task<JsonObject> listing = request(QStringLiteral("thread/list"), std::move(params));
        const JsonObject page = co_await listing;
        const auto data = page.find("data");
        if (data == page.end() || !data->second.is_array())
            throw RpcFailure(QStringLiteral("Каталог Codex недоступен"));
        for (const Json &record : data->second) {
            const auto id = jsonField<std::string>(record, "id");
            if (!record.is_object() || !id.present() || !seen.insert(id.value).second)
                continue;
            Json marked = record;
            marked["_archived"] = archived;
            records.push_back(std::move(marked));
        }
        const auto next = page.find("nextCursor");
        if (next == page.end() || next->second.is_null())
            co_return;
        const std::optional<std::string> text = jsonAs<std::string>(next->second);
        if (!text || !cursors.insert(*text).second || cursors.size() > cursorLimit)
            throw RpcFailure(QStringLiteral("Неверная страница каталога"));
        cursor = text;
    }
}

Json catalogueEntry(const Json &record)
{
    return Json{
        {"id", record.at("id")},
        {"cwd", jsonMemberTextForm(record, "cwd").value_or(QString()).toStdString()},
        {"name", jsonMemberOrNull(record, "name")},
        {"preview", jsonMemberTextForm(record, "preview").value_or(QString()).toStdString()},
        {"updatedAt", jsonMemberOrNull(record, "updatedAt")},
        {"_archived", record.at("_archived")},
    };
}

Json visibleItem(const Json &item)
{
    const std::string type = jsonField<std::string>(item, "type").value;
    Json visible{{"id", jsonMemberOrNull(item, "id")}, {"type", type}};
    if (type == "agentMessage") {
        visible["text"] = jsonMemberOrNull(item, "text");
        visible["phase"] = jsonMemberOrNull(item, "phase");
        return visible;
    }
    Json content = Json::array();
    for (const Json &part : jsonField<JsonArray>(item, "content").value) {
        if (jsonField<std::string>(part, "type").value == "text")
            content.push_back(Json{{"type", "text"}, {"text", jsonMemberOrNull(part, "text")}});
    }
    visible["content"] = std::move(content);
    return visible;
}

// The agent's home folder with its links resolved; it must exist.
QString resolvedAgentHome()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString home = environment.value(QStringLiteral("CODEX_HOME"));
    if (home.isEmpty()) {
        const QString user = environment.contains(QStringLiteral("HOME")) ? environment.value(QStringLiteral("HOME"))
                                                                          : environment.value(QStringLiteral("USERPROFILE"));
        home = user + QStringLiteral("/.codex");
    }
    return resolvedPath(home);
}

// The thread's session log, resolved, after the checks that keep the read inside the agent's home.
QString sessionLogOf(const Json &thread, const QString &threadId)
{
    const QString home = resolvedAgentHome();
    const auto path = jsonField<QString>(thread, "path");
    if (!path.present() || !path.value.endsWith(threadId + QStringLiteral(".jsonl")) || QFileInfo(path.value).isSymLink())
        throw ValidationFailure(QStringLiteral("Исходный журнал истории недоступен"));
    const QString resolved = resolvedPath(path.value);
    if (!resolved.startsWith(home + QStringLiteral("/sessions/")) && !resolved.startsWith(home + QStringLiteral("/archived_sessions/")))
        throw ValidationFailure(QStringLiteral("Исходный журнал вне профиля Codex"));
    return resolved;
}

// Starts a private agent, runs `read` with it and always stops it.
template <typename Result, typename Read>
QCoro::Task<Result> withPrivateAgent(QString executable, QString workingDirectory, Read read)
{
    CodexBridge bridge;
    QCoro::Task<> starting = bridge.start(executable, workingDirectory);
    co_await starting;
    AgentRequest request = [&bridge](QString method, JsonObject params) { return bridge.request(std::move(method), std::move(params)); };
    std::optional<Result> result;
    std::exception_ptr failure;
    try {
        QCoro::Task<Result> reading = read(request);
        result.emplace(co_await reading);
    } catch (...) {
        failure = std::current_exception();
    }
    bridge.close();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}

} // namespace

std::optional<std::string> lastTaskEventIn(const QString &path)
{
    static constexpr std::string_view events[] = {"task_started", "task_complete", "turn_aborted"};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileFailure(FileFailure::Kind::System, QStringLiteral("Не удалось открыть %1: %2").arg(path, fileErrorText(file)));
    std::optional<std::string> last;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!QByteArrayView(line).isValidUtf8())
            throw ValidationFailure(brokenLogText);
        const std::string_view text(line.constData(), std::size_t(line.size()));
        const bool candidate = std::any_of(std::begin(events), std::end(events),
                                           [&](std::string_view event) { return text.find(event) != text.npos; });
        if (!candidate)
            continue;
        Json record;
        try {
            record = parseJson(line.trimmed(), logLineLimit);
        } catch (const ValidationFailure &) {
            throw ValidationFailure(brokenLogText);
        }
        const Json *payload = jsonMember(record, "payload");
        if (!record.is_object() || jsonField<std::string>(record, "type").value != "event_msg" || !payload || !payload->is_object())
            continue;
        const std::string type = jsonField<std::string>(*payload, "type").value;
        if (std::find(std::begin(events), std::end(events), type) != std::end(events))
            last = type;
    }
    if (file.error() != QFileDevice::NoError)
        throw FileFailure(FileFailure::Kind::System, QStringLiteral("Не удалось прочитать %1: %2").arg(path, fileErrorText(file)));
    return last;
}

bool inExcludedFolder(const QString &cwd, const QStringList &excludedFolders)
{
    return std::any_of(excludedFolders.begin(), excludedFolders.end(), [&](const QString &folder) {
        return cwd == folder || cwd.startsWith(folder + QLatin1Char('/'));
    });
}

QCoro::Task<JsonArray> listVscodeThreads(AgentRequest request)
{
    std::set<std::string> seen;
    JsonArray records;
    for (const bool archived : {false, true}) {
        QCoro::Task<> listing = listOnePass(request, archived, seen, records);
        co_await listing;
    }
    co_return records;
}

Json visibleThread(const Json &thread, const std::optional<std::string> &lastTaskEvent)
{
    JsonArray turns;
    for (const Json &turn : jsonField<JsonArray>(thread, "turns").value) {
        if (!turn.is_object())
            continue;
        JsonArray items;
        for (const Json &item : jsonField<JsonArray>(turn, "items").value) {
            const std::string type = jsonField<std::string>(item, "type").value;
            if (type == "userMessage" || type == "agentMessage")
                items.push_back(visibleItem(item));
        }
        turns.push_back(Json{{"id", jsonMemberOrNull(turn, "id")}, {"status", jsonMemberOrNull(turn, "status")}, {"items", std::move(items)}});
    }
    if (!turns.empty() && lastTaskEvent == "task_started")
        turns.back()["status"] = "inProgress";
    return Json{{"id", jsonMemberOrNull(thread, "id")},
                {"cwd", jsonMemberOrNull(thread, "cwd")},
                {"status", jsonMemberOrNull(thread, "status")},
                {"turns", std::move(turns)}};
}

QCoro::Task<JsonArray> readNativeHistoryCatalog(QString executable, QString workingDirectory, QStringList excludedFolders)
{
    std::function<QCoro::Task<JsonArray>()> work = [=]() {
        auto listing = [excludedFolders](AgentRequest request) -> QCoro::Task<JsonArray> {
            QCoro::Task<JsonArray> paging = listVscodeThreads(std::move(request));
            const JsonArray records = co_await paging;
            JsonArray entries;
            for (const Json &record : records) {
                Json entry = catalogueEntry(record);
                if (!inExcludedFolder(QString::fromStdString(entry.at("cwd").get<std::string>()), excludedFolders))
                    entries.push_back(std::move(entry));
            }
            co_return entries;
        };
        return withPrivateAgent<JsonArray>(executable, workingDirectory, std::move(listing));
    };
    QCoro::Task<JsonArray> running = runOnWorkerThread(std::move(work));
    co_return co_await running;
}

QCoro::Task<Json> readNativeVisibleThread(QString executable, QString workingDirectory, QString threadId)
{
    std::function<QCoro::Task<Json>()> work = [=]() {
        auto reading = [threadId](AgentRequest request) -> QCoro::Task<Json> {
            QCoro::Task<JsonObject> asking =
                request(QStringLiteral("thread/read"), JsonObject{{"threadId", threadId}, {"includeTurns", true}});
            const JsonObject reply = co_await asking;
            const auto found = reply.find("thread");
            const Json thread = found == reply.end() ? Json::object() : found->second;
            if (!thread.is_object())
                throw RpcFailure(QStringLiteral("Изменился исходный разговор"));
            if (jsonField<QString>(thread, "id").value != threadId || !jsonField<QString>(thread, "id").present())
                throw ValidationFailure(QStringLiteral("Изменился исходный разговор"));
            const QString log = sessionLogOf(thread, threadId);
            co_return visibleThread(thread, lastTaskEventIn(log));
        };
        return withPrivateAgent<Json>(executable, workingDirectory, std::move(reading));
    };
    QCoro::Task<Json> running = runOnWorkerThread(std::move(work));
    co_return co_await running;
}

} // namespace brevanta
