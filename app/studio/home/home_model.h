#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/design/kit/skin_glyph.h"
#include "app/host/chat_attachment.h"
#include "app/studio/home/learning_examples.h"

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brevanta {

class KelvaroController;
class NetworkLink;
class UsageAccounting;
class WorkspaceLayout;

// The texts of the card of one pending agent request.
struct RequestCardTexts
{
    bool question = false;
    QString title;
    QString text;
    QString firstButton;
};

// One of the result panel's ready-made requests to the assistant.
struct ReadyRequest
{
    Glyph icon;
    QString label;
    bool review = false;
    QString prompt;
};

// The studio home without a window: the segment, the composer's text, the learning step, the
// agent's requests and their answers, the send, the result panel's facts and actions, the file
// viewer, the connection card, the notice line and the width rules. It owns the studio's relay
// link (made here unless one is handed over) and a usage lease on it, and gives both up when it
// goes. Failures of user actions run through guard(), which reports them by failed() while the
// home is open and drops them once it is closed.
class HomeModel : public QObject
{
    Q_OBJECT

public:
    // Opens a checked address in the desktop's browser.
    using UrlOpener = std::function<QCoro::Task<>(QString address)>;

    static constexpr qint64 largestViewedFile = 150000;
    static inline const QString firstProjectName = QStringLiteral("Мой первый проект");
    static inline const QString unsupportedAddress = QStringLiteral("Неподдерживаемый адрес");
    static inline const QString questionMethod = QStringLiteral("item/tool/requestUserInput");

    // `link`: the one the setup screen signed in with, or null to make one on the relay base of
    // `environment` and restore it without waiting. `opener` defaults to the desktop's browser.
    HomeModel(KelvaroController &controller, std::unique_ptr<NetworkLink> link, Clock &clock = Clock::system(),
              UrlOpener opener = {}, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
              QObject *parent = nullptr);
    ~HomeModel() override;

    KelvaroController &controller() const { return m_controller; }
    NetworkLink &link() const { return *m_link; }
    UsageAccounting &usage() const { return *m_usage; }
    WorkspaceLayout &layout() const { return *m_layout; }
    Clock &clock() const { return m_clock; }

    // The home's screen is gone: later failures and results show nothing.
    void close();
    bool closed() const { return m_closed; }

    // --- Width rules ---------------------------------------------------------------------------
    static bool wideLayout(int width) { return width >= 900; }
    static bool showsLabels(int width) { return width > 650; }
    static bool fullConnectionCard(int width) { return width >= 700; }

    // --- Segment, composer text and learning step ------------------------------------------------
    int segment() const { return m_segment; }
    void setSegment(int segment);
    const QString &input() const { return m_input; }
    // The composer's field changed: no rebuild, the field already shows it.
    void setInput(const QString &text);
    bool tried() const { return m_tried; }
    void markTried();
    // A new learning project starts its step again.
    void clearTried();
    // Puts `text` in the composer's field.
    void replaceInput(const QString &text);
    // The selected project's learning example, or null.
    const LearningExample *lesson() const;

    // --- Guard ---------------------------------------------------------------------------------
    // Runs `action`; a failure is reported by failed() unless the home was closed meanwhile.
    // Never rethrows.
    QCoro::Task<> guard(std::function<QCoro::Task<>()> action);

    // --- Connection card and notice line -------------------------------------------------------
    // The agent is not connected or not signed in.
    bool showsConnection() const;
    QString connectionTitle() const;
    QString connectionText() const;
    QString connectLabel() const;
    bool connectEnabled() const;
    // Confirms a chosen account, starts a browser sign-in and opens its address, or connects.
    QCoro::Task<> connect();
    bool showsCheckSignIn() const;
    std::optional<QString> notice() const;
    // Clears the controller's notice for every screen that shows it.
    void dismissNotice();
    static const QString connectionHelpTitle;
    static const QString connectionHelpText;

    // --- Conversation pane ---------------------------------------------------------------------
    QString conversationTitle() const;
    // "<host> · <project folder>" while the agent is connected, else none.
    std::optional<QString> folderLine() const;
    std::optional<QString> modelChip() const;
    bool showsQuotaChip() const;
    // The first pending request, or null.
    const Json *firstRequest() const;
    static RequestCardTexts requestTexts(const Json &request);
    // What "Посмотреть действие" shows of an approval.
    QString approvalDetails(const Json &request) const;
    void approve(const Json &request);
    void decline(const Json &request);
    // The questions of a question request that have an id, as {"id" as text, "question", options}.
    static JsonArray questionsOf(const Json &request);
    // The answer map of a question request: one entry per question, `fields` in question order.
    static JsonObject questionAnswers(const Json &request, const QStringList &fields);
    void answerQuestions(const Json &request, const QStringList &fields);
    // The identity of the card of message number `index` (from the oldest) of the selected
    // project: ("desktop", project id, item id or number, generation).
    QString messageKey(const Json &message, int index) const;
    // The composer's send: false when nothing was handed to the agent, and the text is kept.
    QCoro::Task<bool> submit(bool fullAccess, std::vector<ChatAttachment> attachments);

    // --- Result panel --------------------------------------------------------------------------
    // The project's files hold "index.html" itself.
    bool hasWebApp() const;
    bool canShowResult() const;
    static const std::vector<ReadyRequest> &readyRequests();
    bool readyEnabled() const;
    QCoro::Task<> runReady(std::size_t index);
    QString nextStepTitle() const;
    QString nextStepText() const;
    static QString workItemTitle(const Json &item);
    static QString workItemDetails(const Json &item);
    // Shows the file by detailsRequested(); refuses large files, files outside the project and
    // text that is not UTF-8.
    QCoro::Task<> viewFile(QString relativePath);
    // Serves the project and opens its page.
    QCoro::Task<> showResult();
    // Opens https anywhere and http on 127.0.0.1 only.
    QCoro::Task<> openUrl(QString address);
    static bool supportedAddress(const QString &address);

    // --- Document workbench --------------------------------------------------------------------
    // The workbench may ask the assistant: connected, signed in, idle and held by no phone's job.
    bool mayAskDocuments() const;
    // Sends the prompt about the chosen documents as a task of the selected project (made when
    // none is selected); fails with the controller's failure text.
    QCoro::Task<> askDocuments(QString prompt, QStringList documentIds);

signals:
    void changed();
    // The model chip asks for the chat's model settings; the narrow project action for the
    // project information.
    void chatSettingsRequested();
    void projectInfoRequested();
    void failed(const QString &text);
    // The composer's field must show `text`.
    void inputReplaced(const QString &text);
    void detailsRequested(const QString &title, const QString &text);
    // A part of the home asks for the assistant settings page.
    void settingsRequested();

private:
    // A phone's job holds the agent: the studio starts no turn of its own meanwhile.
    bool relayedJobRuns() const;

    KelvaroController &m_controller;
    Clock &m_clock;
    UrlOpener m_opener;
    std::unique_ptr<NetworkLink> m_link;
    UsageAccounting *m_usage = nullptr;
    std::unique_ptr<WorkspaceLayout> m_layout;
    int m_segment = 0;
    QString m_input;
    bool m_tried = false;
    bool m_closed = false;
};

} // namespace brevanta
