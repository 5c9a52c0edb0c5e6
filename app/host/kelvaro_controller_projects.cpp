/*
 * Creates, opens and switches projects, and manages the outside folders they may come from. Every
 * way in ends at selectProject, save for VS Code chats, which go to continueVscodeChat.
 * selectProject holds switchingProject while changeProject drops the old project's state, lists
 * files and loads the thread. Outside folders are kept as resolved paths and are checked again
 * against roots and exclusions at each selection and file refresh.
 */
#include "app/host/kelvaro_controller.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"
#include "app/host/project_listing.h"
#include "app/host/project_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <exception>

namespace brevanta {

namespace {

constexpr qsizetype projectNameLimit = 80;

const QString unavailableFolderText = QStringLiteral("Папка недоступна или больше не разрешена на компьютере");

} // namespace

// Tests fewer states than readyForConversation: a lost connection or an uncertain turn doesn't
// stop a project change.
void KelvaroController::refuseWhileBusy(const QString &text) const
{
    if (busy || switchingProject || powerTestId)
        throw StateRefusal(text);
}

bool KelvaroController::excluded(const QString &canonicalPath) const
{
    return excludedPath(canonicalPath, excludedFolders);
}

// The id is derived from the path alone, so the same folder always gets the same id and
// openDirectory can spot one it already knows. For example, /tmp gives folder-2f746d70.
QString KelvaroController::directoryId(const QString &canonicalPath)
{
    return QStringLiteral("folder-") + QString::fromLatin1(canonicalPath.toUtf8().toHex());
}

void KelvaroController::validateDirectory(const KelvaroProject &project) const
{
    // A project without a folder of its own lives under the profile directory, where roots and
    // exclusions don't apply.
    if (!project.directory)
        return;
    const QString &folder = *project.directory;
    if (!QFileInfo(folder).isDir())
        throw ValidationFailure(QStringLiteral("Папка проекта недоступна"));
    const bool inRoot = std::any_of(projectRoots.begin(), projectRoots.end(),
                                    [&](const QString &root) { return hostPathWithin(folder, root); });
    // The path must still resolve to itself. If a part of it has since become a symbolic link, the
    // folder may lie elsewhere and is refused.
    if (resolvedPath(folder) != folder || excluded(folder) || !inRoot)
        throw ValidationFailure(unavailableFolderText);
}

QCoro::Task<> KelvaroController::createProject(QString name, std::optional<QString> exampleName)
{
    refuseWhileBusy(QStringLiteral("Сначала остановите текущую задачу"));
    const QString trimmed = name.trimmed();
    // The length is taken after trimming and in UTF-16 units, so 41 emoji that need two units each
    // count as 82 and are refused.
    if (trimmed.isEmpty() || trimmed.size() > projectNameLimit)
        throw ValidationFailure(QStringLiteral("Название: от 1 до 80 символов"));
    // Microseconds since the Unix epoch, on the controller's clock.
    qint64 stamp = m_clock.wallMs() * 1000;
    // Ids stay unique even for two projects made within one microsecond.
    while (findProject(QStringLiteral("project-%1").arg(stamp)))
        ++stamp;
    // With the clock at 5 ms the id is project-5000; a second project made in the same millisecond
    // gets project-5001.
    KelvaroProject created{QStringLiteral("project-%1").arg(stamp), trimmed};
    created.exampleName = std::move(exampleName);
    projects.push_back(created);
    const QString folder = directory + QStringLiteral("/projects/") + created.id;
    if (!QDir().mkpath(folder))
        throw FileFailure(FileFailure::Kind::System, QStringLiteral("Не удалось создать папку %1").arg(folder));
    co_await selectProject(created.id);
}

QCoro::Task<> KelvaroController::openDirectory(QString path)
{
    refuseWhileBusy(QStringLiteral("Дождитесь завершения задачи"));
    const QString resolved = resolvedPath(path);
    // The project is named after the last part of the path: /home/dev/shop becomes shop.
    KelvaroProject opened{directoryId(resolved), resolved.section(QLatin1Char('/'), -1)};
    opened.directory = resolved;
    validateDirectory(opened);
    // A folder opened before keeps its stored project, with its thread and messages; the fresh
    // object then just supplies the id.
    if (!findProject(opened.id))
        projects.push_back(opened);
    co_await selectProject(opened.id);
}

QCoro::Task<> KelvaroController::selectProject(QString id)
{
    refuseWhileBusy(QStringLiteral("Дождитесь завершения текущей задачи"));
    const KelvaroProject *target = findProject(id);
    if (!target)
        throw ValidationFailure(QStringLiteral("Проект не найден"));
    validateDirectory(*target);
    // Nothing to do when the project is selected and its thread is loaded. Two empty ids also
    // count as equal, so a selected project that has no thread yet returns here too.
    if (selectedId == id && loadedThreadId == target->threadId)
        co_return;

    const std::optional<QString> previous = selectedId;
    switchingProject = true;
    notifyListeners();
    // Moved before changeProject, which works on the selected project.
    selectedId = id;
    QPointer<KelvaroController> self(this);
    std::exception_ptr failure;
    try {
        co_await changeProject();
        co_await save();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The reset of changeProject stays; only the selection goes back.
        selectedId = previous;
        // The new project's thread may already be loaded when save fails. Clearing the id keeps a
        // later choice of the previous project, if it has a thread, from being taken for done.
        loadedThreadId.reset();
    }
    switchingProject = false;
    notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
}

// Clears what belongs to the old project before the first await, then fills it in for the new one.
// It expects selectedId to be set already and leaves switchingProject to its caller.
QCoro::Task<> KelvaroController::changeProject()
{
    closePreview();
    files.clear();
    workItems.clear();
    pendingRequests.clear();
    detail.reset();
    uncertain = false;
    loadedThreadId.reset();
    // Cleared before ensureThread, because adoptThread compares this id with the turns of the
    // thread it loads.
    turnId.reset();
    forgetUnstartedTurn();
    co_await refreshFiles();
    // Offline or signed out, the switch still succeeds; just the thread stays unloaded.
    if (connected && authenticated) {
        QCoro::Task<bool> ensuring = ensureThread();
        co_await ensuring;
    }
}

// Tries the id as a known project, then by its prefix as a VS Code chat, then as a folder
// candidate. An id that matches none is refused, and the folder path comes from the stored entry,
// not from the caller.
QCoro::Task<> KelvaroController::selectRemoteProject(QString projectId)
{
    refuseWhileBusy(QStringLiteral("Компьютер занят"));
    if (findProject(projectId)) {
        co_await selectProject(projectId);
        co_return;
    }
    if (projectId.startsWith(QLatin1String("vscode-"))) {
        const auto chat = std::find_if(vscodeChats.begin(), vscodeChats.end(),
                                       [&](const Json &entry) { return jsonField<QString>(entry, "project_id").value == projectId; });
        if (chat == vscodeChats.end())
            throw ValidationFailure(QStringLiteral("Обновите каталог чатов на компьютере"));
        const QString threadId = jsonField<QString>(*chat, "id").value;
        co_await continueVscodeChat(threadId);
        co_return;
    }
    const auto candidate = std::find_if(directoryProjects.begin(), directoryProjects.end(), [&](const Json &entry) {
        return jsonField<QString>(entry, "id").value == projectId;
    });
    if (candidate == directoryProjects.end())
        throw ValidationFailure(QStringLiteral("Папка больше не доступна"));
    // Copied out before the await, as a refresh replaces directoryProjects and would leave
    // `candidate` dangling.
    const QString folder = jsonField<QString>(*candidate, "directory").value;
    co_await openDirectory(folder);
}

QCoro::Task<> KelvaroController::refreshFiles()
{
    const KelvaroProject *selected = project();
    if (!selected)
        co_return;
    // The folder may have been removed or excluded since it was selected, so it is checked before
    // each listing.
    validateDirectory(*selected);
    QStringList found = listProjectFiles(projectDirectory(), selected->directory.has_value());
    std::sort(found.begin(), found.end());
    files = std::move(found);
    notifyListeners();
}

void KelvaroController::appendProjectRoot(const QString &path)
{
    if (!QFileInfo(path).isDir())
        throw ValidationFailure(QStringLiteral("Укажите существующую папку"));
    // Stored resolved, in the same form as the project folders that validateDirectory compares
    // with the roots.
    const QString resolved = resolvedPath(path);
    const bool inExcluded = std::any_of(excludedFolders.begin(), excludedFolders.end(),
                                        [&](const QString &folder) { return hostPathWithin(resolved, folder); });
    // A filesystem root would let nearly any folder on the disk be opened as a project.
    if (inExcluded || hostFilesystemRoot(resolved))
        throw ValidationFailure(QStringLiteral("Эту папку нельзя подключить"));
    if (!projectRoots.contains(resolved))
        projectRoots.append(resolved);
}

QCoro::Task<> KelvaroController::addProjectRoot(QString path)
{
    refuseWhileBusy(QStringLiteral("Дождитесь завершения задачи"));
    appendProjectRoot(path);
    QPointer<KelvaroController> self(this);
    co_await refreshDirectoryProjects();
    if (!self)
        co_return;
    co_await save();
    notifyListeners();
}

// Contains no await: the candidates are rebuilt from the current roots in one go, so it must run
// after a root is added.
QCoro::Task<> KelvaroController::refreshDirectoryProjects()
{
    directoryProjects = listFolderCandidates(projectRoots, excludedFolders);
    notifyListeners();
    co_return;
}

} // namespace brevanta
