#pragma once

#include "app/studio/conversation/conversation_sidebar_model.h"

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace brevanta {

class PageStorage;

// The chat list of the navigation pane: a heading with the refresh button, the search field, the
// busy bar, the last failure, the note while switching is not allowed, and one tile per shown row.
// It redraws whenever its model changes; the list keeps its scroll position in the page storage.
class ConversationSidebar : public QWidget
{
    Q_OBJECT

public:
    ConversationSidebar(VscodeChatCatalogue &chats, ConversationSidebarModel::Actions actions,
                        PageStorage *storage = nullptr, QWidget *parent = nullptr);

    ConversationSidebarModel &model() { return m_model; }

private:
    QWidget *heading();
    void sync();
    void rebuildTiles();
    QWidget *tile(const Json &row);
    void restoreListPosition(int maximum);

    ConversationSidebarModel m_model;
    PageStorage *m_storage;
    // The position the storage kept from an earlier list, until the rows are laid out to take it.
    std::optional<int> m_keptPosition;
    QToolButton *m_refresh = nullptr;
    QLineEdit *m_search;
    QProgressBar *m_progress;
    QLabel *m_error;
    QLabel *m_note;
    QScrollArea *m_scroll;
    QWidget *m_list;
    QVBoxLayout *m_tiles;
};

} // namespace brevanta
