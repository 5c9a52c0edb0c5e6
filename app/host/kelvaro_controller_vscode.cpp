#include "app/host/kelvaro_controller.h"

#include "app/common/failures.h"
#include "app/host/chat_titles.h"
#include "app/host/native_history_reader.h"
#include "app/host/project_paths.h"
#include "app/host/vscode_chat_entry.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <exception>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds vscodeInterval = 10s;
// Threads without a preview are read only while fewer entries than this are built.
constexpr std::size_t readEntryLimit = 12;

const QString refreshFailedText = QStringLiteral("Не удалось обновить чаты VS Code");
const QString changedSourceText = QStringLiteral("Изменились аккаунт или исходный разговор");
const QString changedFolderText = QStringLiteral("Исходная папка чата изменилась. Обновите список");

JsonArray::iterator findChat(JsonArray &chats, const QString &threadId)
{
    return std::find_if(chats.begin(), chats.end(),
                        [&](const Json &chat) { return jsonField<QString>(chat, "id").value == threadId; });
}

// The folder an expected entry names: a catalogue entry's `directory`, a listing record's `cwd`.
Json expectedFolder(const Json &expected)
{
    const Json *directory = jsonMember(expected, "directory");
    if (directory)
        return *directory;
    const Json *cwd = jsonMember(expected, "cwd");
    return cwd && !cwd->is_null() ? *cwd : Json("");
}

} // namespace

void KelvaroController::linkVscodeConversation(const Json &threadId, const Json &conversationId)
{
    for (Json &chat : vscodeChats) {
        if (chat.value("id", Json()) == threadId)
            chat["conversation_id"] = conversationId;
    }
}

QString KelvaroController::vscodeProjectId(const QString &threadId)
{
    return vscodeChatProjectId(threadId);
}

QCoro::Task<> KelvaroController::refreshVscodeChats()
{
    if (vscodeRefreshing || disposed)
        co_return;
    vscodeRefreshing = true;
    const int generation = connectionGeneration;
    QPointer<KelvaroController> self(this);
    try {
        QCoro::Task<JsonArray> listing = listVscodeRecords();
        JsonArray records = co_await listing;
        if (!self)
            co_return;
        QCoro::Task<JsonArray> building = buildVscodeEntries(std::move(records));
        JsonArray entries = co_await building;
        if (!self)
            co_return;
        if (!disposed && connectionGeneration == generation) {
            vscodeChats = std::move(entries);
            vscodeError.reset();
            vscodeCheckedAt = utcIsoText(m_clock.wallMs());
        }
    } catch (const std::exception &) {
        if (!self)
            co_return;
        if (!disposed)
            vscodeError = refreshFailedText;
    }
    vscodeRefreshing = false;
    refreshCurrentTitle();
    notifyListeners();
}

QCoro::Task<JsonArray> KelvaroController::listVscodeRecords()
{
    if (connected) {
        AgentRequest request = [this](QString method, JsonObject params) { return m_agent->request(std::move(method), std::move(params)); };
        QCoro::Task<JsonArray> listing = listVscodeThreads(std::move(request));
        co_return co_await listing;
    }
    QPointer<KelvaroController> self(this);
    QCoro::Task<std::optional<QString>> finding = readerExecutable();
    const std::optional<QString> executable = co_await finding;
    if (!self || !executable)
        throw RpcFailure(refreshFailedText);
    QCoro::Task<JsonArray> reading = readNativeHistoryCatalog(*executable, directory, excludedFolders);
    co_return co_await reading;
}

QCoro::Task<JsonArray> KelvaroController::buildVscodeEntries(JsonArray records)
{
    QPointer<KelvaroController> self(this);
    JsonArray entries;
    for (const Json &record : records) {
        const Json *cwd = jsonMember(record, "cwd");
        if (cwd && cwd->is_string() && inExcludedFolder(QString::fromStdString(cwd->get<std::string>()), excludedFolders))
            continue;
        Json entry = vscodeChatEntry(record, projectRoots);
        if (jsonField<QString>(record, "preview").present() || entries.size() >= readEntryLimit) {
            entries.push_back(std::move(entry));
            continue;
        }
        try {
            QCoro::Task<Json> reading = readVscodeThread(jsonField<QString>(record, "id").value, record);
            const Json thread = co_await reading;
            entry["last_turn_status"] = lastTurnStatus(thread);
            entry["messages"] = vscodeChatMessages(thread);
        } catch (const std::exception &) {
            entry["read_error"] = "Переписка временно недоступна";
        }
        if (!self)
            throw RpcFailure(refreshFailedText);
        entries.push_back(std::move(entry));
    }
    co_return entries;
}

QCoro::Task<std::optional<QString>> KelvaroController::readerExecutable()
{
    if (codexBinary)
        co_return std::optional<QString>(codexBinary);
    QPointer<KelvaroController> self(this);
    QCoro::Task<std::optional<QString>> finding = agentExecutable();
    std::optional<QString> found = co_await finding;
    if (self && found)
        codexBinary = found;
    co_return found;
}

QCoro::Task<Json> KelvaroController::readVscodeThread(QString threadId, std::optional<Json> expected)
{
    static const QRegularExpression idPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,160}")));
    const int generation = connectionGeneration;
    if (!expected) {
        const auto found = findChat(vscodeChats, threadId);
        if (found != vscodeChats.end())
            expected = *found;
    }
    if (!expected || !idPattern.match(threadId).hasMatch())
        throw ValidationFailure(QStringLiteral("Исходный чат недоступен"));
    const Json folder = expectedFolder(*expected);

    QPointer<KelvaroController> self(this);
    QCoro::Task<std::optional<QString>> finding = readerExecutable();
    const std::optional<QString> executable = co_await finding;
    if (!self)
        throw ValidationFailure(changedSourceText);
    if (!executable)
        throw ValidationFailure(QStringLiteral("В установке отсутствует компонент чтения Codex"));
    QCoro::Task<Json> reading = readNativeVisibleThread(*executable, directory, threadId);
    Json thread = co_await reading;
    if (!self || disposed || connectionGeneration != generation || thread.value("id", Json()) != Json(threadId))
        throw ValidationFailure(changedSourceText);
    if (const Json *cwd = jsonMember(thread, "cwd"); cwd && !cwd->is_null() && *cwd != folder)
        throw ValidationFailure(changedSourceText);
    co_return thread;
}

QCoro::Task<> KelvaroController::continueVscodeChat(QString threadId, bool authorizeDirectory,
                                                    std::optional<QString> expectedDirectory)
{
    const bool free = connected && authenticated && !connecting && !busy && !uncertain && !switchingProject && !powerTestId
                      && !confirmationRequired && !nativeTurnPending();
    if (!free)
        throw StateRefusal(QStringLiteral("Сначала подключите свободного помощника и завершите текущую задачу"));
    const auto found = findChat(vscodeChats, threadId);
    if (found == vscodeChats.end())
        throw ValidationFailure(QStringLiteral("Чат не найден в локальном каталоге VS Code"));
    const Json entry = *found;

    const std::optional<QString> previousSelection = selectedId;
    const std::optional<QString> previousThread = loadedThreadId;
    const std::optional<QString> previousTurn = turnId;
    const bool previousBusy = busy;
    const bool previousUncertain = uncertain;
    switchingProject = true;
    notifyListeners();

    QPointer<KelvaroController> self(this);
    std::optional<QString> addedRoot;
    std::optional<QString> addedProject;
    std::exception_ptr failure;
    try {
        QCoro::Task<> taking = takeOverVscodeChat(entry, authorizeDirectory, expectedDirectory, addedRoot, addedProject);
        co_await taking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    if (failure) {
        selectedId = previousSelection;
        loadedThreadId = previousThread;
        turnId = previousTurn;
        busy = previousBusy;
        uncertain = previousUncertain;
        if (addedProject) {
            const QString folder = jsonField<QString>(entry, "directory").value;
            std::erase_if(projects, [&](const KelvaroProject &one) {
                return one.id == *addedProject && one.directory == folder;
            });
        }
        if (addedRoot)
            projectRoots.removeAll(*addedRoot);
    }
    switchingProject = false;
    notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> KelvaroController::takeOverVscodeChat(const Json &entry, bool authorizeDirectory,
                                                    const std::optional<QString> &expectedDirectory,
                                                    std::optional<QString> &addedRoot, std::optional<QString> &addedProject)
{
    const QString threadId = jsonField<QString>(entry, "id").value;
    const QString folder = jsonField<QString>(entry, "directory").value;
    const int generation = connectionGeneration;
    QPointer<KelvaroController> self(this);

    QCoro::Task<Json> reading = readAgentThread(threadId);
    Json thread = co_await reading;
    const auto cwd = jsonField<QString>(thread, "cwd");
    if (jsonField<QString>(thread, "id").value != threadId || !cwd.present() || cwd.value != folder
        || (expectedDirectory && *expectedDirectory != folder))
        throw ValidationFailure(changedFolderText);
    const std::optional<QString> title =
        jsonField<QString>(thread, "name").present() ? std::optional(jsonField<QString>(thread, "name").value) : std::nullopt;
    QCoro::Task<> checking = requireVscodeIdle(std::move(thread));
    co_await checking;
    if (!self)
        co_return;

    if (!QFileInfo(folder).isDir())
        throw ValidationFailure(QStringLiteral("Папка исходного чата недоступна на этом компьютере"));
    const QString canonical = resolvedPath(folder);
    if (canonical != folder || excluded(canonical) || hostFilesystemRoot(canonical))
        throw ValidationFailure(QStringLiteral("Эту папку нельзя подключить"));
    const bool inRoot = std::any_of(projectRoots.begin(), projectRoots.end(),
                                    [&](const QString &root) { return hostPathWithin(canonical, root); });
    if (!inRoot && !authorizeDirectory)
        throw ValidationFailure(QStringLiteral("Подтвердите папку этого чата на компьютере"));
    if (disposed || connectionGeneration != generation || !connected || !authenticated || confirmationRequired)
        throw ValidationFailure(QStringLiteral("Подключение или аккаунт изменились"));
    const auto existing = std::find_if(projects.begin(), projects.end(), [&](const KelvaroProject &one) {
        return one.threadId == threadId && one.directory == canonical;
    });
    const QString projectId = existing == projects.end() ? vscodeProjectId(threadId) : existing->id;
    // The chat's project under its former folder keeps its messages: a second project of the same
    // id would be refused later, and its clean-up could not tell the two apart.
    if (existing == projects.end() && findProject(projectId))
        throw ValidationFailure(QStringLiteral("Исходная привязка чата изменилась"));

    if (!inRoot) {
        projectRoots.append(canonical);
        addedRoot = canonical;
    }
    if (existing == projects.end()) {
        KelvaroProject chat{projectId, jsonField<QString>(entry, "name").value};
        chat.directory = canonical;
        chat.threadId = threadId;
        chat.title = title;
        projects.push_back(std::move(chat));
        addedProject = projectId;
    }

    closePreview();
    selectedId = projectId;
    files.clear();
    workItems.clear();
    pendingRequests.clear();
    turnId.reset();
    loadedThreadId.reset();
    forgetUnstartedTurn();
    co_await refreshFiles();
    if (!self)
        co_return;

    QCoro::Task<bool> resuming = ensureThread(false, true);
    const bool running = co_await resuming;
    if (!self)
        co_return;
    if (running)
        throw ValidationFailure(QStringLiteral("Чат уже занят в другом окне"));
    const KelvaroProject *taken = findProject(projectId);
    if (!taken || taken->threadId != threadId)
        throw ValidationFailure(QStringLiteral("Codex вернул другой разговор"));

    co_await save();
    if (!self)
        co_return;
    if (const auto chat = findChat(vscodeChats, threadId); chat != vscodeChats.end())
        (*chat)["can_continue"] = true;
    phase = QStringLiteral("Чат VS Code открыт. Можно продолжать");
}

QCoro::Task<> KelvaroController::refreshCurrentTitle()
{
    const KelvaroProject *selected = project();
    if (m_refreshingTitle || !selected || !selected->threadId || !connected || !authenticated || disposed)
        co_return;
    m_refreshingTitle = true;
    const QString projectId = selected->id;
    const QString threadId = *selected->threadId;
    QPointer<KelvaroController> self(this);
    try {
        QCoro::Task<JsonObject> reading =
            m_agent->request(QStringLiteral("thread/read"), JsonObject{{"threadId", threadId}, {"includeTurns", false}});
        const JsonObject reply = co_await reading;
        if (!self)
            co_return;
        KelvaroProject *current = project();
        if (!disposed && current && current->id == projectId && current->threadId == threadId) {
            const auto found = reply.find("thread");
            const Json thread = found != reply.end() && found->second.is_object() ? found->second : Json::object();
            const QString title = storedChatTitle(thread, current->messages, current->title);
            if (!title.isEmpty() && title != current->title) {
                current->title = title;
                co_await save();
                if (!self)
                    co_return;
                notifyListeners();
            }
        }
    } catch (const std::exception &) {
        // A title is cosmetic: the next refresh tries again.
    }
    if (self)
        m_refreshingTitle = false;
}

void KelvaroController::startVscodeTimer()
{
    vscodeTimer = m_clock.startTimer(vscodeInterval, false);
    QObject::connect(vscodeTimer.get(), &Timer::timeout, this, [this] {
        if (connected && authenticated)
            refreshVscodeChats();
    });
}

} // namespace brevanta
