/*
 * Lays out the chat list pane once, then redraws it from its model. Typing, taps and button clicks
 * go to the model; the model answers with its changed signal, and sync copies the new state into
 * the fixed widgets and replaces the tiles. The scroll position takes its own path: each move of
 * the scroll bar writes it to the page storage, and the value read at construction is put back
 * once the list is tall enough to scroll.
 */
#include "app/studio/conversation/conversation_sidebar.h"

#include "app/common/json_members.h"
#include "app/design/kit/design_components.h"
#include "app/design/kit/elided_label.h"
#include "app/design/kit/page_storage.h"
#include "app/design/kit/pressable_card.h"
#include "app/design/kit/skin_glyph.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// Serves both as the key in the page storage and as the object name of the scroll area, so a
// change here affects both.
const QString listStorageKey = QStringLiteral("sidebar-chat-list");

} // namespace

ConversationSidebar::ConversationSidebar(VscodeChatCatalogue &chats, ConversationSidebarModel::Actions actions,
                                         PageStorage *storage, QWidget *parent)
    : QWidget(parent)
    , m_model(chats, std::move(actions))
    , m_storage(storage)
    , m_search(new QLineEdit)
    , m_progress(new QProgressBar)
    , m_error(new QLabel)
    , m_note(new QLabel)
    , m_scroll(new QScrollArea)
    , m_list(new QWidget)
    , m_tiles(new QVBoxLayout(m_list))
{
    m_search->setObjectName(QStringLiteral("sidebar-chat-search"));
    m_search->setPlaceholderText(QStringLiteral("Найти чат или папку"));
    m_search->addAction(glyphIcon(Glyph::Search, m_search), QLineEdit::LeadingPosition);
    // textEdited fires only for the user's typing, not for setText, so filling the field from code
    // would not filter the list.
    connect(m_search, &QLineEdit::textEdited, &m_model, &ConversationSidebarModel::setQuery);

    // An equal minimum and maximum of 0 puts the bar in its endless mode, as the length of an
    // action is not known.
    m_progress->setRange(0, 0);
    m_progress->setFixedHeight(2);
    m_progress->setTextVisible(false);
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_note->setFont(sizedFont(font(), 11));
    m_note->setProperty("role", QStringLiteral("muted"));
    m_note->setWordWrap(true);

    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(2);
    m_scroll->setObjectName(listStorageKey);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_list);
    m_list->setAutoFillBackground(false);
    // Fires for every change of the value, also when a shrinking range clamps it, so a list that
    // is briefly empty would overwrite the stored position. The storage is optional and not owned;
    // it has to outlive this widget.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_storage)
            m_storage->write(listStorageKey, value);
    });
    // Copied into a member now because the bar has no range yet to accept it, and later scroll
    // events overwrite the stored value.
    if (m_storage && m_storage->read(listStorageKey).isValid())
        m_keptPosition = m_storage->read(listStorageKey).toInt();
    // Connected before the first sync, so the first range the rows produce is not missed.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { restoreListPosition(maximum); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(heading());
    column->addWidget(m_search);
    column->addWidget(m_progress);
    column->addWidget(m_error);
    column->addWidget(m_note);
    column->addWidget(m_scroll, 1);

    connect(&m_model, &ConversationSidebarModel::changed, this, &ConversationSidebar::sync);
    // The model emitted its first change inside its own constructor, before the connection above
    // existed, so the first drawing has to be asked for here.
    sync();
}

// Also creates m_refresh, which sync uses without a null check, so this has to run before the
// first sync.
QWidget *ConversationSidebar::heading()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(QStringLiteral("Чаты"));
    title->setFont(sizedFont(font(), 17, true));
    layout->addWidget(title, 1);
    m_refresh = new QToolButton;
    m_refresh->setObjectName(QStringLiteral("sidebar-refresh"));
    m_refresh->setToolTip(QStringLiteral("Обновить список чатов"));
    m_refresh->setAccessibleName(m_refresh->toolTip());
    m_refresh->setIcon(glyphIcon(Glyph::Refresh, m_refresh));
    m_refresh->setIconSize(QSize(20, 20));
    m_refresh->setAutoRaise(true);
    // QCoro tasks start at once, so the refresh runs although the returned task is dropped here.
    connect(m_refresh, &QToolButton::clicked, &m_model, &ConversationSidebarModel::refresh);
    layout->addWidget(m_refresh);
    return row;
}

// Rebuilds the tiles on every change, even a flip of the busy flag, because a tile's enabled
// state, selection mark and tap handler are fixed when it is built.
void ConversationSidebar::sync()
{
    m_refresh->setEnabled(m_model.canRefresh());
    m_progress->setVisible(m_model.busy());
    m_error->setVisible(m_model.error().has_value());
    m_error->setText(m_model.error().value_or(QString()));
    const std::optional<QString> note = m_model.switchingNote();
    m_note->setVisible(note.has_value());
    m_note->setText(note.value_or(QString()));
    rebuildTiles();
}

void ConversationSidebar::rebuildTiles()
{
    // Out of the list at once, deleted later: the tile that was tapped is still in its handler.
    while (QLayoutItem *item = m_tiles->takeAt(0)) {
        // The stretches are items without a widget, so only their item is deleted.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting it does not delete the widget it
        // held.
        delete item;
    }
    if (const std::optional<QString> empty = m_model.emptyText()) {
        auto *label = new QLabel(*empty);
        label->setObjectName(QStringLiteral("sidebar-empty"));
        label->setProperty("role", QStringLiteral("muted"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        // One stretch above and one below keep the text in the vertical middle of the pane.
        m_tiles->addStretch(1);
        m_tiles->addWidget(label);
        m_tiles->addStretch(1);
        return;
    }
    for (const Json &row : m_model.shownRows()) {
        QWidget *added = tile(row);
        m_tiles->addWidget(added);
        // Shown at once: laid out while still hidden, the new rows would empty the list for a
        // moment and send its scroll position to the top.
        added->show();
    }
    // Takes up the height left below the last tile, so a short list stays at the top and its tiles
    // are not pulled apart.
    m_tiles->addStretch(1);
}

// Puts the kept position back once. With 300 kept, a range ending at 0 is ignored, and a later one
// ending at 500 scrolls to 300; one ending at 200 would clamp it to 200.
void ConversationSidebar::restoreListPosition(int maximum)
{
    if (!m_keptPosition || maximum <= 0)
        return;
    const int kept = *m_keptPosition;
    // Cleared before the value is set, so any later range change finds nothing to restore and
    // leaves the user's own scrolling alone.
    m_keptPosition.reset();
    m_scroll->verticalScrollBar()->setValue(kept);
}

// Builds one row from the model's present state. The handlers hold their own copy of the row,
// since the model may replace its rows before the click comes.
QWidget *ConversationSidebar::tile(const Json &row)
{
    std::function<void()> tap;
    if (m_model.switchingAllowed())
        tap = [this, row] { m_model.select(row); };
    // A row of the list: reacts to a tap only when it may.
    auto *box = new PressableCard(std::move(tap));
    box->setProperty("variant", QStringLiteral("chatTile"));
    box->setObjectName(QStringLiteral("sidebar-chat-") + jsonMemberText(row, "id"));
    box->setProperty("selected", m_model.isSelected(row));
    box->setEnabled(!m_model.busy());

    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(10, 8, 6, 8);
    layout->setSpacing(10);
    // The member has to be there and equal true; a row without it gets the plain bubble.
    const bool fromVscode = jsonMember(row, "from_vscode") && *jsonMember(row, "from_vscode") == true;
    layout->addWidget(new GlyphLabel(fromVscode ? Glyph::Forum : Glyph::ChatBubble, 19), 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new ElidedLabel(jsonMemberText(row, "label"), 2);
    title->setObjectName(QStringLiteral("sidebar-chat-title"));
    title->setFont(sizedFont(font(), 13));
    texts->addWidget(title);
    const QString directory = jsonMemberText(row, "directory");
    if (!directory.isEmpty()) {
        auto *subtitle = new ElidedLabel(directory, 1);
        subtitle->setFont(sizedFont(font(), 11));
        subtitle->setProperty("role", QStringLiteral("muted"));
        texts->addWidget(subtitle);
    }
    layout->addLayout(texts, 1);

    if (m_model.isSelected(row))
        layout->addWidget(new GlyphLabel(Glyph::Check, 18), 0, Qt::AlignVCenter);
    // Whether vscode_id is found decides on this button; from_vscode above only picks the glyph.
    if (jsonMember(row, "vscode_id")) {
        auto *history = new QToolButton;
        history->setObjectName(QStringLiteral("sidebar-chat-history"));
        history->setToolTip(QStringLiteral("Вся переписка"));
        history->setAccessibleName(history->toolTip());
        history->setIcon(glyphIcon(Glyph::History, history));
        history->setAutoRaise(true);
        // Depends on the busy flag alone, as reading the history is permitted while switching is
        // not.
        history->setEnabled(!m_model.busy());
        connect(history, &QToolButton::clicked, this, [this, row] { m_model.openHistory(row); });
        layout->addWidget(history, 0, Qt::AlignVCenter);
    }
    return box;
}

} // namespace brevanta
