#pragma once

#include "app/common/json.h"
#include "app/host/kelvaro_project.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace brevanta {

// How the agent reported that a turn ended.
enum class TurnEnd
{
    Completed,
    Interrupted,
    Failed,
};

// What the desktop controller shows to screens, the relay link and the background node. Only the
// controller's own operations change it; others read it through KelvaroController::state().
struct KelvaroControllerState
{
    explicit KelvaroControllerState(QString profileDirectory)
        : directory(std::move(profileDirectory))
    {
    }

    // The profile directory, symbolic links resolved.
    const QString directory;

    // False once a background node stop was requested: scheduled jobs no longer start.
    bool acceptingWork = true;
    // The open power transition's id; any value blocks new work.
    std::optional<QString> powerTestId;
    // A transition opened by this process is in progress.
    bool powerTransitionActive = false;

    std::vector<KelvaroProject> projects;
    std::optional<QString> selectedId;
    // Folders under which outside projects may be opened.
    QStringList projectRoots;
    // Folders never accepted as roots, folder projects or candidates; empty unless set.
    QStringList excludedFolders;
    // Folder candidates found under the roots.
    JsonArray directoryProjects;
    // The selected project's files, relative to its folder.
    QStringList files;
    // The running turn's tool items and the agent's requests waiting for an answer.
    JsonArray workItems;
    JsonArray pendingRequests;
    // The thread started or resumed on the current connection, and the running turn.
    std::optional<QString> loadedThreadId;
    std::optional<QString> turnId;
    // The VS Code chat catalogue, the last refresh's failure and when it last succeeded.
    JsonArray vscodeChats;
    std::optional<QString> vscodeError;
    std::optional<QString> vscodeCheckedAt;
    bool vscodeRefreshing = false;
    // The controller-wide model.
    std::optional<QString> model;
    // The entries of the agent's model list, as received.
    JsonArray models;

    bool switchingProject = false;
    // The user or the link wants the agent connected; it alone keeps reconnecting alive.
    bool connectionWanted = false;
    bool connecting = false;
    bool connected = false;
    // The agent account may be used: signed in (or not needed) and confirmed.
    bool authenticated = false;

    // The `account` object of the last account read; empty when signed out.
    Json accountInfo = Json::object();
    bool accountActionRunning = false;
    // The account must be confirmed before use; mirrors account-switch.json.
    bool confirmationRequired = false;
    // The pending sign-in, with its device code and when that stops being offered, or the checked
    // address of a browser sign-in.
    std::optional<QString> loginId;
    std::optional<QString> userCode;
    std::optional<QDateTime> userCodeExpiresAt;
    std::optional<QString> browserLoginUrl;

    bool busy = false;
    // The outcome of the last turn start is unknown; blocks new work.
    bool uncertain = false;
    // How the last turn ended as the agent reported it; none while a turn runs or once one ended
    // without such a report.
    std::optional<TurnEnd> lastTurnEnd;
    // The agent's usage limits.
    Json quota = Json::object();

    // The reply of the last completed turn, for reading aloud and publishing: its turn, text and
    // project, and a count that grows with each new reply.
    std::optional<QString> replyTurnId;
    std::optional<QString> replyText;
    std::optional<QString> replyProjectId;
    int replyCount = 0;

    // The preview server answers requests.
    bool previewListening = false;

    // The last failure or notice shown with the phase.
    std::optional<QString> detail;
    // The one-line status for the screens and the remote control.
    QString phase = QStringLiteral("Начнём со связи с помощником");
};

} // namespace brevanta
