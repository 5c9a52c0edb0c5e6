/*
 * Carries the controller through its life: construction takes over a power transition still open
 * in the journal and subscribes to the agent, load fills the state from environment.json, save
 * writes it back, and dispose shuts everything down. The selection is just an id, which the
 * lookups search for in `projects`. load must come before the first save, since save replaces the
 * file with what is in memory.
 */
#include "app/host/kelvaro_controller.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"
#include "app/host/codex_bridge.h"
#include "app/host/environment_file.h"
#include "app/host/power_transition_journal.h"
#include "app/host/preview_server.h"
#include "app/integrations/automation_engine.h"

#include <QDir>
#include <QFile>

#include <iterator>
#include <stdexcept>

namespace brevanta {

namespace {

// Far above any real profile: a hundred messages per project are kept.
constexpr qint64 environmentLimit = qint64(256) << 20;

const QString loadNotice = QStringLiteral(
    "Не удалось прочитать историю среды. Исходный файл оставлен; доступна копия environment.backup.json.");

QString profileFile(const QString &directory, const char *name)
{
    return directory + QLatin1Char('/') + QLatin1String(name);
}

// The folder of a project: its own, or the managed one in the profile.
QString projectFolder(const QString &profile, const KelvaroProject &project)
{
    return project.directory ? *project.directory : profile + QStringLiteral("/projects/") + project.id;
}

// Tests syntax alone. A text that parses but that readEnvironment refuses for its contents still
// yields true, so writeEnvironment needs m_keepDamagedEnvironment as well.
bool decodesAsJson(const QByteArray &text, qint64 limit)
{
    try {
        parseJson(text, limit);
        return true;
    } catch (const ValidationFailure &) {
        return false;
    }
}

} // namespace

KelvaroController::KelvaroController(const QString &directory, Clock &clock, std::unique_ptr<AgentConnection> agent)
    : KelvaroControllerState(directory)
    , m_clock(clock)
    , m_agent(agent ? std::move(agent) : std::make_unique<CodexBridge>(clock))
{
    const PowerTransitionJournal::State journal = PowerTransitionJournal(directory).read();
    powerTestId = journal.openId;
    if (journal.unreadable)
        detail = QStringLiteral("Журнал питания требует местной проверки");
    m_eventSubscription = m_agent->subscribe(this, [this](const Json &message) { handleEvent(message); });
}

// Defined here because the header only declares PreviewServer and AutomationEngine, and unique_ptr
// needs the complete types to destroy them.
KelvaroController::~KelvaroController() = default;

QCoro::Task<> KelvaroController::load(bool includeProjects, bool startAutomations)
{
    if (!QDir().mkpath(directory))
        throw FileFailure(FileFailure::Kind::System, QStringLiteral("Не удалось создать папку %1").arg(directory));
    const QString file = profileFile(directory, "environment.json");
    if (pathExists(file)) {
        // Whatever was read before the damage stays; selection and model are taken only at the end.
        EnvironmentFile read;
        try {
            readEnvironment(readRegularFile(file, environmentLimit), read);
            selectedId = read.selectedId;
            model = read.model;
        } catch (const Failure &) {
            detail = loadNotice;
            m_keepDamagedEnvironment = true;
        }
        // Reached after damage too. The lists are appended to, not replaced, so load is for one
        // call per controller.
        projectRoots.append(read.projectRoots);
        std::move(read.projects.begin(), read.projects.end(), std::back_inserter(projects));
    }
    // Covers a missing selection and one whose id matches no project: with projects a and b and a
    // saved c, a becomes selected.
    if (!project() && !projects.empty())
        selectedId = projects.front().id;
    if (includeProjects)
        co_await loadProjectFolders();
    if (startAutomations)
        automations().start();
}

QCoro::Task<> KelvaroController::loadProjectFolders()
{
    // Added and saved one by one like addProjectRoot, but not refused by a power transition found
    // open: that one is settled from the screens this start must reach.
    for (const QString &part : qEnvironmentVariable("KELVARO_PROJECT_ROOTS").split(QLatin1Char(':'))) {
        // "/a: /b:" yields the roots /a and /b; blank parts, and an unset variable, add nothing.
        if (const QString root = part.trimmed(); !root.isEmpty()) {
            appendProjectRoot(root);
            co_await save();
        }
    }
    co_await refreshDirectoryProjects();
    if (!project())
        co_return;
    try {
        co_await refreshFiles();
    } catch (const std::exception &failure) {
        detail = failureDescription(failure);
    }
}

QCoro::Task<> KelvaroController::save()
{
    // Filled by position, so the order must follow EnvironmentFile: selectedId and model have the
    // same type, and swapping them would still compile.
    const EnvironmentFile environment{projectRoots, projects, selectedId, model};
    try {
        writeEnvironment(environment.text());
    } catch (const std::exception &failure) {
        detail = QStringLiteral("История не сохранена: ") + failureDescription(failure);
        notifyListeners();
    }
    co_return;
}

void KelvaroController::writeEnvironment(const std::string &text)
{
    const QString file = profileFile(directory, "environment.json");
    const QString suffix = QStringLiteral(".tmp");
    if (pathExists(file)) {
        const QByteArray previous = readRegularFile(file, environmentLimit);
        const bool readable = decodesAsJson(previous, environmentLimit);
        // Only text that parses may replace the backup, so a cut-off file does not overwrite the
        // last copy that parsed.
        if (readable)
            writeStateFile(profileFile(directory, "environment.backup.json"), previous, suffix);
        // A cut-off file goes to environment.damaged.json alone; one that parses but stopped load
        // goes there and to the backup.
        if (!readable || m_keepDamagedEnvironment) {
            writeStateFile(profileFile(directory, "environment.damaged.json"), previous, suffix);
            // Cleared after the copy is written: if that write throws, the flag stays set and the
            // original is not replaced.
            m_keepDamagedEnvironment = false;
        }
    }
    writeStateFile(file, QByteArray::fromStdString(text), suffix);
}

void KelvaroController::dispose()
{
    // Set first, so that notifyListeners stays quiet through the rest of the teardown.
    disposed = true;
    connectionWanted = false;
    ++connectionGeneration;
    reconnectTimer.reset();
    // Checked directly because automations() would make the engine just to stop it.
    if (m_automations)
        m_automations->dispose();
    connected = false;
    stopConnectionTimers();
    quota = Json::object();
    // Cut before the close, so that nothing the agent reports while closing reaches handleEvent.
    QObject::disconnect(m_eventSubscription);
    m_agent->close();
    closePreview();
    QObject::disconnect(this, &KelvaroController::changed, nullptr, nullptr);
}

void KelvaroController::notifyListeners()
{
    if (!disposed)
        emit changed();
}

void KelvaroController::clearDetail()
{
    if (!detail)
        return;
    detail.reset();
    notifyListeners();
}

// The pointer goes into the `projects` vector, so adding or removing projects can leave it
// dangling; fetch it again after such a change or a co_await.
KelvaroProject *KelvaroController::project()
{
    return selectedId ? findProject(*selectedId) : nullptr;
}

const KelvaroProject *KelvaroController::project() const
{
    return const_cast<KelvaroController *>(this)->project();
}

KelvaroProject *KelvaroController::findProject(const QString &id)
{
    for (KelvaroProject &entry : projects) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

QString KelvaroController::projectDirectory() const
{
    for (const KelvaroProject &entry : projects) {
        if (selectedId && entry.id == *selectedId)
            return projectFolder(directory, entry);
    }
    throw std::logic_error("projectDirectory needs a selected project");
}

JsonArray KelvaroController::remoteProjects() const
{
    JsonArray list;
    // Compares as JSON, so a missing id equals no project's string. It looks at `projects` alone,
    // not at what the list already holds.
    auto known = [this](const Json &id) {
        return std::any_of(projects.begin(), projects.end(), [&id](const KelvaroProject &entry) { return Json(entry.id) == id; });
    };
    for (const KelvaroProject &entry : projects) {
        list.push_back(Json{
            {"id", entry.id},
            {"name", entry.name},
            {"thread_id", entry.threadId ? Json(*entry.threadId) : Json()},
            {"directory", projectFolder(directory, entry)},
            {"external", entry.directory.has_value()},
        });
    }
    for (const Json &candidate : directoryProjects) {
        if (!known(candidate.value("id", Json())))
            list.push_back(candidate);
    }
    for (const Json &chat : vscodeChats) {
        // A chat whose project_id is among the projects was already listed above. can_continue
        // must be exactly true, so a missing value leaves the chat out.
        if (chat.value("can_continue", Json()) != Json(true) || known(chat.value("project_id", Json())))
            continue;
        list.push_back(Json{
            {"id", chat.value("project_id", Json())},
            {"name", "VS Code · " + jsonField<std::string>(chat, "name").value},
            {"directory", chat.value("directory", Json())},
            {"external", true},
        });
    }
    return list;
}

} // namespace brevanta
