/*
 * Runs the operations behind the navigation pane and derives what the pane shows from the
 * controller's state. An operation first asks through the dialogs it was given, then works on the
 * controller, and finally updates the home's segment and composer. Because the user may take any
 * time to answer, the objects involved can vanish or the home can close during a wait, so these
 * are checked again after it and before members are touched. Creating a project, opening a folder
 * and showing settings run inside the home's guard, whereas a failed chat switch goes to the
 * caller. Drafts change hands once a switch has succeeded.
 */
#include "app/studio/home/project_sidebar_model.h"

#include "app/common/json_members.h"
#include "app/host/kelvaro_controller.h"
#include "app/network/network_link.h"
#include "app/studio/home/home_model.h"

#include <QPointer>

namespace brevanta {

namespace {

Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(*text) : Json();
}

// A row stands for a VS Code chat when it carries a text "vscode_id".
std::optional<QString> vscodeIdOf(const Json &row)
{
    // The object check comes before the member lookup. A row with no "vscode_id", or with a number
    // there, gives none and is then treated as a project row.
    const Json *id = row.is_object() ? jsonMember(row, "vscode_id") : nullptr;
    if (!id || !id->is_string())
        return std::nullopt;
    return QString::fromStdString(id->get<std::string>());
}

// The reader's continue: a switch while the navigation still exists.
QCoro::Task<bool> openIfAlive(QPointer<ProjectSidebarModel> sidebar, Json chat)
{
    // The pointer is a by-value parameter, so the coroutine frame owns its copy. It turns null
    // when the model is destroyed, and the continue action then reports that nothing switched.
    if (!sidebar)
        co_return false;
    QCoro::Task<bool> opening = sidebar->openSidebarChat(std::move(chat));
    const bool switched = co_await std::move(opening);
    co_return switched;
}

} // namespace

ProjectSidebarModel::ProjectSidebarModel(HomeModel &home, Dialogs dialogs, QObject *parent)
    : QObject(parent)
    , m_home(home)
    , m_dialogs(std::move(dialogs))
{
}

std::optional<QString> ProjectSidebarModel::acceptedName(const QString &typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

JsonArray ProjectSidebarModel::projectRows() const
{
    JsonArray rows;
    for (const KelvaroProject &project : m_home.controller().state().projects) {
        // A missing title and an empty one are handled alike: name "plan" with title "" gives a
        // row titled "plan".
        const QString title = project.title && !project.title->isEmpty() ? *project.title : project.name;
        rows.push_back(Json{{"id", project.id},
                            {"name", project.name},
                            {"title", title},
                            {"directory", textOrNull(project.directory)},
                            {"thread_id", textOrNull(project.threadId)}});
    }
    return rows;
}

bool ProjectSidebarModel::switchingAllowed() const
{
    const KelvaroControllerState &state = m_home.controller().state();
    // A connection attempt blocks switching here but does not disable the folder button, and the
    // new project button looks at busy alone.
    return !state.busy && !state.switchingProject && !state.connecting;
}

bool ProjectSidebarModel::newProjectEnabled() const
{
    return !m_home.controller().state().busy;
}

bool ProjectSidebarModel::openFolderEnabled() const
{
    const KelvaroControllerState &state = m_home.controller().state();
    return !state.busy && !state.switchingProject;
}

bool ProjectSidebarModel::agentConnected() const
{
    return m_home.controller().state().connected;
}

QString ProjectSidebarModel::statusText() const
{
    const KelvaroControllerState &state = m_home.controller().state();
    // Both flags are needed for the connected text. While the agent is connected but not
    // authenticated, the text stays at disconnectedText although showsDisconnect() is already
    // true.
    return state.connected && state.authenticated ? connectedText : disconnectedText;
}

bool ProjectSidebarModel::showsDisconnect() const
{
    return agentConnected();
}

bool ProjectSidebarModel::disconnectEnabled() const
{
    return !m_home.controller().state().busy;
}

QCoro::Task<> ProjectSidebarModel::newProject()
{
    const QPointer<ProjectSidebarModel> alive(this);
    QCoro::Task<std::optional<QString>> asking = m_dialogs.askName();
    const std::optional<QString> name = co_await std::move(asking);
    // The order matters: m_home is a member, so it may be read only once alive has shown that this
    // object still exists.
    if (!alive || !name || m_home.closed())
        co_return;
    HomeModel *home = &m_home;
    const QString chosen = *name;
    // The body captures the home and a copy of the name instead of this, so it does not need the
    // navigation model while the project is being created. It watches the home with its own
    // pointer for the same reason.
    QCoro::Task<> creating = m_home.guard([home, chosen]() -> QCoro::Task<> {
        const QPointer<HomeModel> still(home);
        QCoro::Task<> made = home->controller().createProject(chosen);
        co_await std::move(made);
        if (!still)
            co_return;
        home->setSegment(0);
        home->replaceInput(QString());
    });
    co_await std::move(creating);
}

QCoro::Task<> ProjectSidebarModel::openExistingDirectory()
{
    const QPointer<ProjectSidebarModel> alive(this);
    QCoro::Task<std::optional<QString>> asking = m_dialogs.askFolder();
    const std::optional<QString> path = co_await std::move(asking);
    // An empty path counts as a cancel here, since askFolder may return one when the user confirms
    // a blank field.
    if (!alive || !path || path->isEmpty() || m_home.closed())
        co_return;
    HomeModel *home = &m_home;
    const QString folder = *path;
    QCoro::Task<> opening = m_home.guard([home, folder]() -> QCoro::Task<> {
        const QPointer<HomeModel> still(home);
        KelvaroController &controller = home->controller();
        // The root is added before the directory is opened. If either step throws, the exception
        // leaves through co_await to the guard, and the segment and the composer's text stay as
        // they were.
        QCoro::Task<> adding = controller.addProjectRoot(folder);
        co_await std::move(adding);
        if (!still)
            co_return;
        QCoro::Task<> selecting = controller.openDirectory(folder);
        co_await std::move(selecting);
        if (!still)
            co_return;
        home->setSegment(0);
        home->replaceInput(QString());
    });
    co_await std::move(opening);
}

QCoro::Task<bool> ProjectSidebarModel::openSidebarChat(Json row)
{
    KelvaroController &controller = m_home.controller();
    // Checked here as well as in switchingAllowed(), because the continue action of the history
    // view also arrives here, possibly long after its row was shown.
    if (controller.state().busy || controller.state().switchingProject)
        co_return false;
    const QPointer<ProjectSidebarModel> alive(this);
    const QPointer<HomeModel> home(&m_home);
    // Read before the switch, which changes selectedId; afterwards the chat that was left could no
    // longer be told from the state.
    const std::optional<QString> leftId = controller.state().selectedId;
    if (const std::optional<QString> chat = vscodeIdOf(row)) {
        const Json *folder = jsonMember(row, "directory");
        // A null or missing directory becomes an empty string, and that same value goes to both
        // the confirmation and continueVscodeChat.
        const QString directory = folder && folder->is_string() ? QString::fromStdString(folder->get<std::string>()) : QString();
        QCoro::Task<bool> asking = m_dialogs.confirmChat(directory);
        const bool open = co_await std::move(asking);
        // Both pointers are tested before m_home.closed(), as m_home is a plain reference and
        // would dangle if the home were gone.
        if (!alive || !home || m_home.closed() || !open)
            co_return false;
        QCoro::Task<> continuing = controller.continueVscodeChat(*chat, true, directory);
        co_await std::move(continuing);
    } else {
        QCoro::Task<> selecting = controller.selectProject(jsonMemberText(row, "id"));
        co_await std::move(selecting);
    }
    if (!alive || !home || m_home.closed())
        co_return false;
    // Taken now: the composer stays editable while the switch runs, and what was typed meanwhile
    // belongs to the chat left.
    m_drafts.leave(leftId, m_home.input());
    m_home.setSegment(0);
    // Must follow m_drafts.leave(), because this overwrites the input that call saves. Going from
    // chat A with "привет" typed to chat B, "привет" is kept under A, and B's own draft is looked
    // up by the new selectedId.
    m_home.replaceInput(m_drafts.textOf(controller.state().selectedId));
    // Remote controls see the new selection at once.
    if (m_dialogs.publish)
        m_dialogs.publish();
    else
        m_home.link().publish();
    co_return true;
}

QCoro::Task<bool> ProjectSidebarModel::readHistory(Json row)
{
    if (!m_dialogs.readHistory)
        co_return false;
    const QPointer<ProjectSidebarModel> alive(this);
    // The action holds a guarded pointer, since the history view may call it after this model is
    // gone; openIfAlive then returns false.
    std::function<QCoro::Task<bool>(Json)> open = [alive](Json chat) { return openIfAlive(alive, std::move(chat)); };
    QCoro::Task<bool> reading = m_dialogs.readHistory(std::move(row), std::move(open));
    const bool result = co_await std::move(reading);
    co_return result;
}

void ProjectSidebarModel::disconnectAgent()
{
    m_home.controller().disconnect();
}

QCoro::Task<> ProjectSidebarModel::openSettings()
{
    HomeModel *home = &m_home;
    QCoro::Task<> opening = m_home.guard([home]() -> QCoro::Task<> {
        emit home->settingsRequested();
        co_return;
    });
    co_await std::move(opening);
}

} // namespace brevanta
