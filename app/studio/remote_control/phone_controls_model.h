#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/relay/relay_call.h"
#include "app/resources/file_exchange.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace brevanta {

class ConversationScrollback;
class LocalSpeech;
class NetworkLink;
class PhoneWake;
class VoiceInputService;

// The remote control's screen without a window: the computer, folder and relay conversation it
// watches, kept in step with the account's shared selection by a refresh every 2 s; the composer
// text and attachments kept per conversation; and the actions it sends to the computer (tasks,
// folder and model changes, approvals, stops, the tasks saved for a sleeping computer).
//
// Actions run one at a time behind their flags; a result that arrives after the model was
// disposed, or after a local change of computer or folder, is dropped. The refresh is in
// phone_controls_model.cpp, the actions in phone_controls_actions.cpp.
class PhoneControlsModel : public QObject
{
    Q_OBJECT

public:
    // Makes the dictation service for `host` over the screen's speech.
    using VoiceFactory = std::function<std::unique_ptr<VoiceInputService>(NetworkLink &link, LocalSpeech &speech)>;

    // How the model reaches the relay; each one missing is the link's own.
    struct RelayAccess
    {
        RelayCall call;
        // Reloads the account and its devices.
        std::function<QCoro::Task<>()> reload;
        // The VS Code chat catalogue of a computer.
        std::function<QCoro::Task<JsonArray>(QString hostId)> catalogue;
    };

    static constexpr std::chrono::seconds refreshPeriod{2};
    static constexpr std::chrono::seconds catalogueAge{10};
    static constexpr std::chrono::seconds openChatDeadline{45};
    static constexpr int modelPasses = 30;
    static constexpr int attachmentLimit = 5;
    static constexpr double olderPageMargin = 100;
    // The characters of a job's detail shown before it is cut with an ellipsis.
    static constexpr qsizetype jobDetailLimit = 500;

    static const QString offlineConnectionText;
    static const QString failedRefreshText;
    static const QString otherDeviceText;
    static const QString selectionConflictText;
    static const QString attachmentLimitText;
    static const QString unconfirmedChatFolderText;
    static const QString unconfirmedOpeningText;

    // Borrows `link` and `wake`; `chooser` offers the file dialog of an attachment; `voice`
    // makes the dictation service (by default the desktop's recorder over the link). Starts
    // nothing until start().
    PhoneControlsModel(NetworkLink &link, PhoneWake &wake, FileExchange::FileChooser chooser,
                       VoiceFactory voice = {}, RelayAccess relay = {}, QObject *parent = nullptr);
    ~PhoneControlsModel() override;

    // A job of the relay as its line reads: the text of its state, " · " and its detail cut to
    // jobDetailLimit characters.
    static QString jobLine(const Json &job);

    // Reads the remembered files, starts a refresh pass and the 2 s timer.
    void start();
    // Stops every timer and listener; later results are dropped.
    void dispose();
    bool disposed() const { return m_disposed; }

    // --- State ------------------------------------------------------------------------------

    const std::optional<QString> &host() const { return m_host; }
    const std::optional<QString> &project() const { return m_project; }
    const std::optional<QString> &conversation() const { return m_conversation; }
    const Json &view() const { return m_view; }
    const JsonArray &jobs() const { return m_jobs; }
    quint64 generation() const { return m_generation; }
    bool refreshing() const { return m_refreshing; }
    bool sending() const { return m_sending; }
    bool switching() const { return m_switching; }
    bool attaching() const { return m_attaching; }
    bool fullAccess() const { return m_fullAccess; }
    bool hostCleared() const { return m_hostCleared; }
    bool selectionPending() const { return m_selectionPending; }
    const std::optional<std::int64_t> &selectionRevision() const { return m_selectionRevision; }
    const std::optional<QString> &requestId() const { return m_requestId; }
    const std::optional<QString> &pendingCommandId() const { return m_pendingCommandId; }
    const std::optional<QString> &commandId() const { return m_commandId; }
    const std::optional<QString> &commandConversation() const { return m_commandConversation; }
    const std::optional<QString> &status() const { return m_status; }
    const std::optional<QString> &connectionError() const { return m_connectionError; }
    const std::optional<QString> &otherDeviceNote() const { return m_otherDeviceNote; }
    const std::optional<QString> &wakeProgress() const { return m_wakeProgress; }
    const std::optional<QString> &attachProgress() const { return m_attachProgress; }
    const JsonArray &catalogue() const { return m_catalogue; }
    bool foreground() const { return m_foreground; }
    PhoneWake &wake() const { return m_wake; }
    NetworkLink &link() const { return m_link; }
    ConversationScrollback &scrollback() const { return *m_scrollback; }

    // The trusted, unrevoked computers of the account's device list, in list order.
    JsonArray computers() const;
    // "conversation:<id>", else "<host>/<project>": what saved texts and attachments are filed under.
    QString conversationKey() const;
    // The scope the scrollback keeps history under; none unless signed in, trusted and the view
    // is the chosen folder's conversation.
    std::optional<QString> historyScope() const;
    // The transfer records attached to the next task of the current conversation.
    JsonArray attachments() const;

    // --- Composer ---------------------------------------------------------------------------

    const QString &composerText() const { return m_composer; }
    // The user's typing; announces nothing.
    void setComposerText(const QString &text) { m_composer = text; }

    // This device's read-aloud over the profile directory, made on first use.
    LocalSpeech &speech();
    // The dictation service for the current computer, made anew when the computer changed; a
    // button of the computer before keeps its own until it goes.
    std::shared_ptr<VoiceInputService> voiceService();

    // --- Refresh ----------------------------------------------------------------------------

    // One refresh pass; an ask while one runs returns at once. Never fails.
    QCoro::Task<> refresh();
    // Writes phone-selection.json when the computer, folder or conversation changed.
    void rememberSelection();
    // The message list moved: `position` and `maxExtent` in pixels from the newest end, with the
    // number of views attached to the list.
    void historyScrolled(double position, double maxExtent, int attachedViews = 1);
    // The application came to the foreground or left it.
    void setApplicationActive(bool active);

    // --- Actions ----------------------------------------------------------------------------

    QCoro::Task<> send();
    QCoro::Task<> attachFile();
    // Takes the attachment with the transfer id `transferId` off the current conversation's list.
    void removeAttachment(const QString &transferId);
    void setFullAccess(bool value);
    QCoro::Task<> configureModel(QString model, QString effort);
    QCoro::Task<> chooseDirectory(QString projectId);
    void changeHost(QString hostId);
    // True when the computer confirmed the row's folder, false when the screen cannot switch now;
    // fails with the user's text otherwise.
    QCoro::Task<bool> openSidebarChat(Json row);
    // The catalogue's continue of a VS Code chat; as openSidebarChat.
    QCoro::Task<bool> continueVscodeChat(Json chat);
    // Runs `work`, then a refresh pass; a failure of either becomes the status.
    QCoro::Task<> action(std::function<QCoro::Task<>()> work);
    // Answers the agent's request `requestId` of the job `jobId` with "accept" or "decline".
    QCoro::Task<> answerRequest(QString jobId, QString requestId, bool accept);
    // Asks the relay to stop the job `jobId`; fails with the user's text.
    QCoro::Task<> stopJob(QString jobId);

    // The task saved for a sleeping computer: its text (none on failure, with the status set),
    // the check of its delivery, and the end of the wait.
    QCoro::Task<std::optional<QString>> savedTaskText(QString taskId);
    QCoro::Task<> reconcileSavedTask(QString taskId);
    QCoro::Task<> cancelSavedTask(QString taskId);

signals:
    // Anything shown may have changed.
    void changed();
    // The model replaced the composer's text.
    void composerReplaced();
    // The conversation's history scope changed: the list goes to its newest end.
    void scrollToNewest();

private:
    struct Pass;

    void redraw();
    bool busy() const;
    bool viewBusy() const;
    bool viewFlag(const char *key) const;
    void fileComposerText();
    void takeComposerText(const QString &text);
    void readRememberedFiles();
    QString profileFile(const char *name) const;
    void writeProfileJson(const char *name, const Json &content) const;
    QCoro::Task<JsonObject> call(QString path, std::optional<JsonObject> body = std::nullopt);
    QCoro::Task<JsonObject> loadHistory(QString path);
    QCoro::Task<> post(QString path, JsonObject body);
    QCoro::Task<std::optional<QString>> sendSwitch(QString id, JsonObject body);

    // Steps of a refresh pass.
    QCoro::Task<bool> readSharedConversation(Pass &pass);
    void dropVanishedHost();
    QCoro::Task<bool> readHostView(Pass &pass);
    QCoro::Task<bool> announceSelection(Pass &pass);
    void settleFolder();
    QCoro::Task<bool> mergeCatalogue(Pass &pass);
    void feedScrollback();
    void watchPendingCommand();
    void failPass(const Pass &pass, const std::exception &failure);

    // Steps of the actions.
    JsonObject taskBody();
    QString taskRoute() const;
    QCoro::Task<> deliver(Json request);
    void forgetCommand();
    QString newSelectionRequest() const;
    QCoro::Task<bool> awaitFolder(QString projectId, bool checkHost);
    QCoro::Task<> stopSpeech();

    NetworkLink &m_link;
    PhoneWake &m_wake;
    Clock &m_clock;
    FileExchange::FileChooser m_chooser;
    VoiceFactory m_voiceFactory;
    RelayAccess m_relay;
    std::unique_ptr<ConversationScrollback> m_scrollback;
    std::unique_ptr<LocalSpeech> m_speech;
    std::shared_ptr<VoiceInputService> m_voice;
    std::optional<QString> m_voiceHost;
    OwnedTimer m_timer;
    bool m_started = false;
    bool m_disposed = false;

    std::optional<QString> m_host;
    std::optional<QString> m_project;
    std::optional<QString> m_conversation;
    Json m_view = Json::object();
    JsonArray m_jobs;
    quint64 m_generation = 0;
    bool m_refreshing = false;
    bool m_sending = false;
    bool m_switching = false;
    bool m_attaching = false;
    bool m_fullAccess = false;
    bool m_restoreText = false;
    bool m_hostCleared = false;
    bool m_selectionPending = false;
    std::optional<std::int64_t> m_selectionRevision;
    std::optional<std::int64_t> m_expectedRevision;
    std::optional<QString> m_requestId;
    std::optional<QString> m_pendingCommandId;
    std::optional<QString> m_commandId;
    std::optional<QString> m_commandBody;
    std::optional<QString> m_commandConversation;
    std::optional<QString> m_status;
    std::optional<QString> m_connectionError;
    std::optional<QString> m_otherDeviceNote;
    std::optional<QString> m_wakeProgress;
    std::optional<QString> m_attachProgress;
    std::map<QString, QString> m_savedTexts;
    std::map<QString, JsonArray> m_attachments;
    std::optional<QString> m_rememberedSelection;
    bool m_foreground = true;
    std::optional<QString> m_catalogueKey;
    std::optional<qint64> m_catalogueCheckedAt;
    JsonArray m_catalogue;
    QString m_composer;
};

} // namespace brevanta
