#pragma once

#include "app/common/json.h"
#include "app/studio/home/chat_drafts.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

class HomeModel;

// The navigation pane of the studio home without a window: the project rows it hands the chat
// list, what is enabled while the controller works, the agent's status row, and the operations
// behind "Новая идея", "Подключить папку", a chat row and "Настройки помощника". It keeps the
// composer drafts of the chats the user switched away from. The dialogs are handed in, so that the
// operations run the same with or without a screen.
class ProjectSidebarModel : public QObject
{
    Q_OBJECT

public:
    struct Dialogs
    {
        // "Как назовём вашу идею?": the trimmed, non-empty name, or none when cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> askName;
        // "Подключить существующий проект": the trimmed path (maybe empty), or none when cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> askFolder;
        // "Открыть исходный чат?" for the chat's folder: true for "Открыть чат".
        std::function<QCoro::Task<bool>(QString directory)> confirmChat;
        // Shows a VS Code chat's full history with `open` as its continue action; true when the
        // chat was continued, false when it closed without a result.
        std::function<QCoro::Task<bool>(Json row, std::function<QCoro::Task<bool>(Json)> open)> readHistory;
        // Tells remote controls of a new selection; by default the home link's publish.
        std::function<void()> publish;
    };

    static inline const QString connectedText = QStringLiteral("Codex на связи");
    static inline const QString disconnectedText = QStringLiteral("Связь не установлена");

    ProjectSidebarModel(HomeModel &home, Dialogs dialogs, QObject *parent = nullptr);

    HomeModel &home() const { return m_home; }

    // The accepted form of a typed project name: trimmed, or none when nothing but spaces.
    static std::optional<QString> acceptedName(const QString &typed);

    // One row per project in the controller's order: "id", "name", "title" (else the name),
    // "directory" and "thread_id".
    JsonArray projectRows() const;
    // Neither a turn, a project switch nor a connection attempt runs.
    bool switchingAllowed() const;
    bool newProjectEnabled() const;
    bool openFolderEnabled() const;

    // The status row and "Отключить".
    bool agentConnected() const;
    QString statusText() const;
    bool showsDisconnect() const;
    bool disconnectEnabled() const;

    // Asks for a name and creates a managed project; failures go to the home's guard.
    QCoro::Task<> newProject();
    // Asks for a folder path and opens it as a project; failures go to the home's guard.
    QCoro::Task<> openExistingDirectory();
    // Switches to a project row or takes over a VS Code row: true when it switched. A refused or
    // failed switch changes neither the drafts nor the segment nor the composer's text; its
    // failure reaches the caller.
    QCoro::Task<bool> openSidebarChat(Json row);
    // The read-history action of the chat list for a VS Code row.
    QCoro::Task<bool> readHistory(Json row);
    void disconnectAgent();
    // "Настройки помощника", inside the home's guard.
    QCoro::Task<> openSettings();

    const ChatDrafts &drafts() const { return m_drafts; }

private:
    HomeModel &m_home;
    Dialogs m_dialogs;
    ChatDrafts m_drafts;
};

} // namespace brevanta
