#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/host/chat_attachment.h"
#include "app/host/agent_connection.h"
#include "app/host/kelvaro_controller_state.h"
#include "app/host/kelvaro_project.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace brevanta {

class AutomationEngine;
struct ScheduledJob;
class NativeTurnGuard;
class PreviewServer;

// The named arguments of KelvaroController::send.
struct SendOptions
{
    std::vector<ChatAttachment> attachments;
    // Set for the run of a scheduled job.
    std::optional<QString> automationRunId;
    bool fullAccess = false;
    // Read-only, no network, approvals on request; wins over full access.
    bool review = false;
    // The conditions of the course example the project was made from.
    std::optional<QString> taskContext;
};

// The one desktop controller of a process: the projects, the state of the agent's connection,
// turns and account, and the power-transition state of one profile directory. Screens, the
// relay link and the background node read its state through state() and call its operations;
// the operations emit changed() after they change the state.
//
// Each area's operations live in their own file: kelvaro_controller.cpp holds construction,
// loading, saving and disposal; kelvaro_controller_projects.cpp the projects, roots and files;
// kelvaro_controller_preview.cpp the preview server; kelvaro_controller_power.cpp the power
// transitions; kelvaro_controller_connection.cpp the agent connection;
// kelvaro_controller_account.cpp the agent account and sign-in; kelvaro_controller_models.cpp
// the models, effort and quota; kelvaro_controller_turns.cpp the agent turns and scheduled runs;
// kelvaro_controller_threads.cpp the project's agent thread; kelvaro_controller_events.cpp the
// handling of the agent's events; kelvaro_controller_vscode.cpp the VS Code chat catalogue and takeover;
// kelvaro_controller_initial.cpp the first conversation after the first start.
//
// The controller names two operations connect and disconnect, which hide QObject's within its
// own code: there they are called as QObject::connect and QObject::disconnect.
class KelvaroController : public QObject, protected KelvaroControllerState
{
    Q_OBJECT

public:
    // Reads the profile's power-transition journal; a symbolic link there fails construction.
    // Timers, time-outs and "now" come from `clock`. The agent is reached through `agent`, by
    // default a CodexBridge on `clock`.
    explicit KelvaroController(const QString &directory, Clock &clock = Clock::system(),
                               std::unique_ptr<AgentConnection> agent = nullptr);
    ~KelvaroController() override;

    // --- Construction and persistence -------------------------------------------------------

    // Reads environment.json and prepares the state. A damaged file is reported through `detail`
    // and loads what could be read before the damage; it never fails the load.
    QCoro::Task<> load(bool includeProjects, bool startAutomations);
    // Writes the whole state, as it is at the call, to environment.json. Never fails: a failed
    // write is reported through `detail`.
    QCoro::Task<> save();
    // Ends the controller: later notifications reach nobody and work in flight drops its result.
    void dispose();
    // Emits changed() unless the controller is disposed.
    void notifyListeners();

    // The selected project, or null.
    KelvaroProject *project();
    const KelvaroProject *project() const;
    // The selected project's folder; a project must be selected.
    QString projectDirectory() const;
    // The projects, folder candidates and VS Code chats offered to remote controls.
    JsonArray remoteProjects() const;
    // Readies the first conversation once the first-start activation has a connected, signed-in
    // agent: reads the account and the models, picks a visible model, and makes "Моя Kelvaro"
    // unless a project is selected (else ensures its thread).
    QCoro::Task<> prepareInitialConversation();

    // --- Projects and directories ------------------------------------------------------------

    // Makes a managed project named `name` (trimmed, 1 to 80 UTF-16 code units) in a new folder
    // under the profile and selects it.
    QCoro::Task<> createProject(QString name, std::optional<QString> exampleName = std::nullopt);
    // Opens the folder, symbolic links resolved, as a folder project (added when new) and selects it.
    QCoro::Task<> openDirectory(QString path);
    // The folder project id of a canonical path: "folder-" and the hex of its UTF-8 bytes.
    static QString directoryId(const QString &canonicalPath);
    QCoro::Task<> selectProject(QString id);
    // Selects what a remote control named: an existing project or a folder candidate.
    QCoro::Task<> selectRemoteProject(QString projectId);
    // Lists the selected project's files into `files`.
    QCoro::Task<> refreshFiles();
    // Adds the folder, symbolic links resolved, to `projectRoots` and lists the candidates again.
    QCoro::Task<> addProjectRoot(QString path);
    // Lists the folder candidates under the roots into `directoryProjects`.
    QCoro::Task<> refreshDirectoryProjects();
    // Whether a canonical path is an excluded folder, lies inside one, or holds one.
    bool excluded(const QString &canonicalPath) const;

    // --- VS Code chats ----------------------------------------------------------------------

    // Rebuilds `vscodeChats` from the agent's VS Code threads, through the connection when it is
    // up, else with a private agent. Never fails: a failure keeps the old catalogue and shows in
    // `vscodeError`.
    QCoro::Task<> refreshVscodeChats();
    // Reads one VS Code thread with a private agent, checked against `expected` (a catalogue
    // entry or listing record; by default the catalogue entry of that id): the visible thread.
    QCoro::Task<Json> readVscodeThread(QString threadId, std::optional<Json> expected = std::nullopt);
    // The project id of a taken-over chat: "vscode-" and the hex SHA-256 of the thread id.
    static QString vscodeProjectId(const QString &threadId);
    // Takes an idle chat of the catalogue over as a project and selects it. `authorizeDirectory`
    // lets its folder become a project root; `expectedDirectory` is the folder the user saw.
    QCoro::Task<> continueVscodeChat(QString threadId, bool authorizeDirectory = false,
                                     std::optional<QString> expectedDirectory = std::nullopt);

    // --- Project preview ----------------------------------------------------------------------

    // Serves the selected project's folder on 127.0.0.1, on the project's saved port when it has
    // one, and returns the page address.
    QCoro::Task<QString> startPreview();
    // "http://127.0.0.1:<port>/" while the preview server is open.
    std::optional<QString> previewUrl() const;

    // --- Agent connection --------------------------------------------------------------------

    // Runs one connection attempt and completes when it has ended: finds the agent (`binary`, once
    // given, stays in force for every later attempt), starts the bridge, reads the account and the
    // models, and keeps the quota fresh. Never fails: a failure shows in `detail` and `phase` and
    // is retried after 2, 4, 8, 16, then 30 s for as long as the connection is wanted. Does
    // nothing while connected or connecting.
    QCoro::Task<> connect(std::optional<QString> binary = std::nullopt);
    // Ends the connection at once and stops reconnecting.
    void disconnect();
    // The agent program the last connection attempt used, or none before one found it.
    std::optional<QString> agentProgram() const { return codexBinary; }

    // --- Agent account and sign-in ----------------------------------------------------------

    // Reads the agent account and the confirmation gate, and works out `authenticated`.
    QCoro::Task<> account();
    // "account_switch" (device code, or the browser with `localBrowser`), "account_browser",
    // "account_cancel" or "account_confirm" (with the identity the user saw).
    QCoro::Task<> accountAction(QString action, std::optional<QString> expectedIdentity = std::nullopt,
                                bool localBrowser = false);
    // A browser sign-in on this computer: "account_switch" with `localBrowser`.
    QCoro::Task<> login();
    // The account may be confirmed now: the gate is set, an account is signed in, no sign-in pends.
    bool canConfirmAccount() const;
    // SHA-256 hex of the account's type, email, plan and id, by which a confirmation names it.
    QString accountIdentity() const;
    // The account as remote controls see it.
    Json publicAccountState() const;

    // --- Models, effort and quota -----------------------------------------------------------

    // The entry of `models` of the effective model, hidden ones included, or null.
    const Json *selectedModel() const;
    // The selected project's model, else the controller-wide one.
    std::optional<QString> effectiveModel() const;
    // The selected project's effort, else the default effort of the selected model.
    std::optional<QString> effectiveEffort() const;
    // Stores a model offered by the agent and one of its efforts (none: the model's default) for
    // the selected project, or, without one, the controller-wide model alone.
    QCoro::Task<> setModelPreferences(QString modelName, std::optional<QString> effort);
    // Reads the usage limits into `quota`. Never fails: a failed read adds `error` to the map.
    QCoro::Task<> refreshQuota();

    // --- Agent turns ---------------------------------------------------------------------------

    // Starts one turn with the prompt in the selected project, or does nothing when the
    // controller is not ready for one. Raises only the open power transition; every other
    // failure ends in `detail`. Yields whether this call took the turn (false: it did nothing);
    // afterwards `busy` says whether the turn started, `uncertain` whether its start is
    // unconfirmed (it is then never sent again).
    QCoro::Task<bool> send(QString text, SendOptions options = {});
    // Every gate of send but the power transition is open: a send now would start a turn.
    bool readyForTurn() const;
    // Asks the agent to stop the running turn, or closes the connection when no turn is known.
    QCoro::Task<> interrupt();
    // Replies to a request of `pendingRequests` and drops it; fails, changing nothing, when the
    // agent is gone.
    void answer(const Json &request, JsonObject result);
    // The user put the last failure or notice away: `detail` is cleared and listeners hear of it.
    void clearDetail();
    // The profile's scheduled-job engine, made on first use.
    AutomationEngine &automations();

    // --- Power transitions ------------------------------------------------------------------

    // Opens a transition; refused unless the controller is idle.
    void beginPowerTransition(const QString &testId);
    // Closes the transition with that id; never fails to the caller.
    void endPowerTransition(const QString &testId);
    // Keeps the transition with that id open with an unknown outcome.
    void holdPowerTransition(const QString &testId);

    // --- Native turns and the background node -----------------------------------------------

    // Journals every turn in `journal`, which must outlive the controller: a turn is begun before
    // it is sent, bound to its id, and completed when the agent ends it.
    void keepTurnJournal(NativeTurnGuard &journal);
    // True while a turn of unknown outcome is journaled.
    bool nativeTurnPending() const;
    // A background node stop was requested: scheduled jobs no longer start.
    void stopAcceptingWork();
    // No scheduled job starts while `held` answers true (a relayed job has the agent); one check
    // per `key`, kept until it is unregistered.
    void registerJobHold(const void *key, std::function<bool()> held);
    void unregisterJobHold(const void *key);

    // --- Relay link --------------------------------------------------------------------------

    // The link wants the agent connected: reconnecting stays alive.
    void wantConnection();
    // thread/read of a thread with its turns through the agent connection: the reply as received.
    QCoro::Task<JsonObject> readThreadReply(QString threadId);
    // Sends `method` with `params` to the agent and yields its reply's result, for readers of the
    // agent's own state.
    QCoro::Task<JsonObject> requestAgent(QString method, JsonObject params);
    // Subscribes `handler` to the agent's events feed while `context` lives, across reconnections.
    QMetaObject::Connection subscribeAgentEvents(QObject *context, std::function<void(const Json &)> handler);
    // Records the relay's conversation id on the catalogue entries of a VS Code thread.
    void linkVscodeConversation(const Json &threadId, const Json &conversationId);

    // --- State ------------------------------------------------------------------------------

    // Everything the controller shows, read-only.
    const KelvaroControllerState &state() const { return *this; }

signals:
    void changed();

protected:
    // The workings of the connection, the reply bookkeeping and the preview, for a test harness.

    // The 10 s catalogue refresh while connected and signed in.
    OwnedTimer vscodeTimer;
    // Raised by each connect, disconnect and dispose; stale work compares it.
    int connectionGeneration = 0;
    // The exponent of the next reconnection delay, 0 to 4.
    int retryAttempt = 0;
    // The agent executable given to a connect, and the one the last attempt used. Only a given one
    // is used again unverified: one the lookup found is looked up (and verified) at every start.
    std::optional<QString> requestedBinary;
    std::optional<QString> codexBinary;
    // The pending reconnection and the 60 s quota refresh.
    OwnedTimer reconnectTimer;
    OwnedTimer quotaTimer;
    bool refreshingQuota = false;
    // The last completed turn already looked at for a reply.
    std::optional<QString> replySeenTurnId;
    // How many messages the selected project held when the running turn started.
    std::size_t turnMessageStart = 0;
    bool disposed = false;

    std::unique_ptr<PreviewServer> previewServer;

    // The connection to the agent.
    AgentConnection &agent() const { return *m_agent; }

private:
    // --- Native turns ---
    // The journal's steps; without a journal they do nothing and no turn is pending.
    void beginNativeTurn(const QString &threadId);
    void bindNativeTurn(const QString &threadId, const QString &turnId);
    // A turn the agent reports without this controller having sent it is journaled all the same.
    void startedNativeTurn(const QString &threadId, const QString &turnId);
    void completeNativeTurn(const QString &threadId, const QString &turnId);

    // --- Connection steps ---
    // The attempt of `generation` may go on: not disposed, wanted, and no newer connect or
    // disconnect came.
    bool attemptCurrent(int generation) const;
    // Steps of an attempt from the lookup to the timers; failures are the caller's.
    QCoro::Task<> runAttempt(int generation);
    // Keeps the listed models and the stored model when listed, else the agent's default.
    void takeModels(JsonArray listed);
    // Marks the connection up and starts the quota refresh of a usable account.
    void completeConnection();
    // The requested executable, else the lookup's result, found off the event loop.
    QCoro::Task<std::optional<QString>> agentExecutable();
    void failAttempt(const std::exception &failure);
    void endAttempt();
    void scheduleReconnect();
    // Writes connection-health.json; a failure to write it is ignored.
    void recordConnection(const char *state, const std::optional<QString> &errorCategory = std::nullopt);
    void startQuotaTimer();
    void stopConnectionTimers();

    // --- Account steps ---
    QCoro::Task<> confirmAccount(const std::optional<QString> &expectedIdentity);
    QCoro::Task<> switchAccount(const QString &action, bool localBrowser);
    void acceptDeviceCode(const JsonObject &started);
    void acceptBrowserLogin(const JsonObject &started);
    // Writes account-switch.json and sets `confirmationRequired`.
    void saveAccountGate(bool required);
    // The gate's saved value; none when account-switch.json does not exist.
    std::optional<bool> readAccountGate() const;

    // --- Agent turns and threads ---
    // The first conversation may be readied: connected, no turn running or unknown, no power transition.
    bool readyForConversation() const;
    // The selected project's thread for the first conversation, with turns held back while it loads.
    QCoro::Task<> loadInitialThread();
    // Steps of send from the folder check to the journal's binding; failures are send's.
    // `sent` is the user's message that send appended; `foundRunning` tells that the thread load
    // found a turn of the agent running.
    QCoro::Task<> startTurn(QString projectId, QString prompt, SendOptions options, Json sent, bool &foundRunning);
    // The selected project, which must still be `projectId`: the selection may have moved while
    // an agent request was waiting.
    KelvaroProject &projectStill(const QString &projectId);
    // Once the link or the thread changed, the agent's own turn state stands: no stop waits on a start.
    void forgetUnstartedTurn();
    // Starts or resumes the selected project's thread, rebuilds its conversation and notices a
    // turn in progress; true when there is one. A send that loads its own thread passes the
    // message it appended (`sending`): the turn stays claimed and the message stays the newest.
    QCoro::Task<bool> ensureThread(bool persist = true, bool preserveThreadSettings = false,
                                   std::optional<Json> sending = std::nullopt);
    QCoro::Task<JsonObject> openThread(QString projectId, JsonObject parameters);
    // Takes the thread's id, title, conversation and turn state; true when a turn is in progress.
    bool adoptThread(KelvaroProject &selected, const Json &thread, const std::optional<Json> &sending);
    // Completes when a taken-over VS Code chat is idle.
    QCoro::Task<> requireVscodeIdle(Json thread);
    // thread/read of a thread with its turns through the controller's own connection.
    QCoro::Task<Json> readAgentThread(QString threadId);

    // --- VS Code chats ---
    // The thread records of the catalogue, through the connection or a private agent.
    QCoro::Task<JsonArray> listVscodeRecords();
    // The catalogue entries of the records, reading the threads that show no preview.
    QCoro::Task<JsonArray> buildVscodeEntries(JsonArray records);
    // The agent executable for a private agent: `codexBinary`, else the lookup's, kept there.
    QCoro::Task<std::optional<QString>> readerExecutable();
    // The takeover's steps from the read of the thread to the save; the caller rolls back.
    QCoro::Task<> takeOverVscodeChat(const Json &entry, bool authorizeDirectory,
                                     const std::optional<QString> &expectedDirectory, std::optional<QString> &addedRoot,
                                     std::optional<QString> &addedProject);
    // The selected project's title from its thread; started at the end of each catalogue refresh.
    QCoro::Task<> refreshCurrentTitle();
    void startVscodeTimer();
    bool m_refreshingTitle = false;
    // The scheduled-job engine's admit check and run action.
    bool admitsJob(const ScheduledJob &job) const;
    QCoro::Task<> runJob(ScheduledJob job, QString runId);

    // --- Agent events ---
    void handleEvent(const Json &message);
    // Whether a message with this `params` belongs to the selected project's thread.
    bool ofSelectedThread(const Json &params) const;
    // The turn id a message speaks of: its own, else the running turn's.
    Json eventTurnId(const Json &params) const;
    // The thread's new name becomes the project's title; false when it cleans to nothing.
    bool renameThread(const Json &params);
    void handleAgentRequest(const Json &message, const QString &method);
    void handleTurnStarted(const Json &params);
    void handleMessageDelta(const Json &params);
    void handleItem(const QString &method, const Json &params);
    // Gives the user record that send appended the agent's item id and identity.
    void tieUserMessage(const Json &itemId, const Json &turn);
    void updateAgentMessage(const QString &method, const Json &item, const Json &turn);
    void recordWorkItem(const Json &item);
    // False when the completion belongs to no turn of this controller and is ignored.
    bool handleTurnCompleted(const Json &params);
    void takeReply(const QString &completedTurnId);
    void endStreaming();
    // Lists the files again; a failure leaves the list as it was.
    QCoro::Task<> refreshFilesQuietly();
    void mergeRateLimits(const Json &params);
    void handleDisconnected();
    void handleAccountEvent(const QString &method, const Json &params);
    // Reads the account without the caller waiting; a failure shows in `detail`.
    QCoro::Task<> rereadAccount();

    void writeEnvironment(const std::string &text);

    // Steps of load: the roots of KELVARO_PROJECT_ROOTS, the folder candidates, the file list.
    QCoro::Task<> loadProjectFolders();
    // The first project with that id, or null.
    KelvaroProject *findProject(const QString &id);
    // The per-project reset after `selectedId` changed.
    QCoro::Task<> changeProject();
    // Completes when the project's folder may be used: a managed one, or a canonical folder
    // inside a root and outside the excluded folders.
    void validateDirectory(const KelvaroProject &project) const;
    // Throws `text` as a state refusal while a turn, a switch or a power transition runs.
    void refuseWhileBusy(const QString &text) const;
    // Adds a root without the refusals and without saving (the checks of addProjectRoot).
    void appendProjectRoot(const QString &path);
    void closePreview();

    // A load that stopped on a damaged environment.json keeps the original once, as
    // environment.damaged.json, before the first save replaces it.
    bool m_keepDamagedEnvironment = false;
    Clock &m_clock;
    const std::unique_ptr<AgentConnection> m_agent;
    // A turn the agent accepted but has not reported started: it refuses to stop that one yet, so
    // a stop asked meanwhile waits for the start.
    std::optional<QString> m_unstartedTurn;
    bool m_stopOnStart = false;
    std::unique_ptr<AutomationEngine> m_automations;
    std::map<const void *, std::function<bool()>> m_jobHolds;
    NativeTurnGuard *m_turnJournal = nullptr;
    QMetaObject::Connection m_eventSubscription;
};

} // namespace brevanta
