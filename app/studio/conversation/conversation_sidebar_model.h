#pragma once

#include "app/common/json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

class VscodeChatCatalogue;

// The logic of the chat list: the rows made from the host's projects and the VS Code chats, the
// query that filters them, and the host's actions run one at a time behind a busy flag, with the
// failure of the last one shown above the list.
class ConversationSidebarModel : public QObject
{
    Q_OBJECT

public:
    using RowAction = std::function<QCoro::Task<bool>(Json row)>;

    struct Actions
    {
        // Opens the row's conversation; true when it switched.
        RowAction select;
        // Opens the full history of the row's VS Code chat; true when the user continued it.
        RowAction history;
        // Run after an action that returned true (the studio home closes its drawer).
        std::function<void()> afterSuccess;
    };

    ConversationSidebarModel(VscodeChatCatalogue &chats, Actions actions);

    // The host's project entries ("id", "name", "title", "directory", "thread_id", ...).
    void setProjects(JsonArray projects);
    void setSelectedId(std::optional<QString> id);
    // False while the host cannot switch: a task runs, a project switch is under way, or the agent
    // is connecting.
    void setSwitchingAllowed(bool allowed);
    void setQuery(const QString &query);

    const JsonArray &projects() const { return m_projects; }
    const JsonArray &rows() const { return m_rows; }
    JsonArray shownRows() const;
    const std::optional<QString> &selectedId() const { return m_selectedId; }
    bool isSelected(const Json &row) const;
    bool switchingAllowed() const { return m_switchingAllowed; }
    const QString &query() const { return m_query; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    // The refresh button works only when switching is allowed and nothing runs.
    bool canRefresh() const { return m_switchingAllowed && !m_busy; }
    // The note shown while switching is not allowed, or none.
    std::optional<QString> switchingNote() const;
    // The text in place of an empty list, or none while rows are shown.
    std::optional<QString> emptyText() const;

    // The tile's tap, the refresh button and the "Вся переписка" button. Each does nothing while
    // another action runs; the first two also do nothing while switching is not allowed.
    QCoro::Task<> select(Json row);
    QCoro::Task<> refresh();
    QCoro::Task<> openHistory(Json row);

signals:
    void changed();

private:
    void rebuildRows();
    // Runs one action behind the busy flag; `reading` lets it run while switching is not allowed.
    QCoro::Task<> perform(std::function<QCoro::Task<bool>()> action, bool reading);

    VscodeChatCatalogue &m_chats;
    Actions m_actions;
    JsonArray m_projects;
    JsonArray m_rows;
    std::optional<QString> m_selectedId;
    bool m_switchingAllowed = true;
    QString m_query;
    bool m_busy = false;
    std::optional<QString> m_error;
};

} // namespace brevanta
