/*
 * Holds the state behind the chat list and reports each change through one signal. The rows are
 * derived: they are rebuilt when the projects or the catalogue change, while the query is applied
 * only when the shown rows are asked for. Selecting, refreshing and opening the history all go
 * through perform, which lets one action run at a time, keeps its failure text and drops the
 * outcome if the model was destroyed during the wait.
 */
#include "app/studio/conversation/conversation_sidebar_model.h"

#include "app/common/failures.h"
#include "app/host/vscode_chat_catalogue.h"
#include "app/studio/conversation/sidebar_conversations.h"

namespace brevanta {

ConversationSidebarModel::ConversationSidebarModel(VscodeChatCatalogue &chats, Actions actions)
    : m_chats(chats)
    , m_actions(std::move(actions))
{
    connect(&m_chats, &VscodeChatCatalogue::changed, this, &ConversationSidebarModel::rebuildRows);
    // The signal sent here reaches nobody, as no one can be connected yet; an owner has to read
    // the first state itself.
    rebuildRows();
}

void ConversationSidebarModel::setProjects(JsonArray projects)
{
    m_projects = std::move(projects);
    rebuildRows();
}

void ConversationSidebarModel::rebuildRows()
{
    m_rows = sidebarConversations(m_projects, m_chats.vscodeChats());
    emit changed();
}

void ConversationSidebarModel::setSelectedId(std::optional<QString> id)
{
    m_selectedId = std::move(id);
    emit changed();
}

void ConversationSidebarModel::setSwitchingAllowed(bool allowed)
{
    m_switchingAllowed = allowed;
    emit changed();
}

void ConversationSidebarModel::setQuery(const QString &query)
{
    m_query = query;
    emit changed();
}

// Filters on each call and keeps the order of m_rows, so clearing the query brings all rows back
// without a rebuild.
JsonArray ConversationSidebarModel::shownRows() const
{
    JsonArray shown;
    for (const Json &row : m_rows) {
        if (sidebarRowMatches(row, m_query))
            shown.push_back(row);
    }
    return shown;
}

bool ConversationSidebarModel::isSelected(const Json &row) const
{
    const auto id = jsonField<QString>(row, "id");
    // With nothing selected, or with a row that has no text id, the answer is false, so two
    // missing ids do not count as a match.
    return m_selectedId && id.present() && id.value == *m_selectedId;
}

std::optional<QString> ConversationSidebarModel::switchingNote() const
{
    if (m_switchingAllowed)
        return std::nullopt;
    return QStringLiteral("Переключение станет доступно после завершения задачи или подключения.");
}

std::optional<QString> ConversationSidebarModel::emptyText() const
{
    if (!shownRows().empty())
        return std::nullopt;
    // A query that matches nothing gets the search text; only with an empty query does the list
    // itself hold no rows.
    if (!m_query.isEmpty())
        return QStringLiteral("Чаты не найдены");
    return QStringLiteral("Чатов пока нет. Подключите помощника и обновите список.");
}

QCoro::Task<> ConversationSidebarModel::select(Json row)
{
    // Named before the await: GCC 12 destroys a temporary of a co_await expression twice.
    std::function<QCoro::Task<bool>()> action = [this, row]() { return m_actions.select(row); };
    co_await perform(std::move(action), false);
}

QCoro::Task<> ConversationSidebarModel::refresh()
{
    std::function<QCoro::Task<bool>()> action = [this]() -> QCoro::Task<bool> {
        co_await m_chats.refreshVscodeChats();
        // False, so that afterSuccess does not run after a mere refresh.
        co_return false;
    };
    co_await perform(std::move(action), false);
}

QCoro::Task<> ConversationSidebarModel::openHistory(Json row)
{
    std::function<QCoro::Task<bool>()> action = [this, row]() { return m_actions.history(row); };
    co_await perform(std::move(action), true);
}

QCoro::Task<> ConversationSidebarModel::perform(std::function<QCoro::Task<bool>()> action, bool reading)
{
    // Leaves before any state is touched, so a refused call does not wipe the failure still on
    // show.
    if (m_busy || (!reading && !m_switchingAllowed))
        co_return;
    m_busy = true;
    m_error.reset();
    emit changed();
    // Lives in the coroutine's frame, not in the object, so it can still be asked after the object
    // is gone.
    const QPointer<ConversationSidebarModel> alive(this);
    bool succeeded = false;
    std::optional<QString> failure;
    try {
        // Started inside the try, so an exception thrown while the task is being made also ends up
        // as the shown failure.
        QCoro::Task<bool> running = action();
        succeeded = co_await std::move(running);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // The panel went away meanwhile: its result is dropped.
    if (!alive)
        co_return;
    // Runs while the busy flag is still set, so a further action started from the callback would
    // return at once.
    if (succeeded && m_actions.afterSuccess)
        m_actions.afterSuccess();
    m_error = failure;
    m_busy = false;
    emit changed();
}

} // namespace brevanta
