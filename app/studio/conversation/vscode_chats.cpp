/*
 * Shows the VS Code chats page and keeps it in step with its model. The constructor creates the
 * fixed widgets once and connects them, after which each change signal of the model leads to one
 * rebuild that reads the whole state again and replaces the cards. Control runs the other way
 * through the search field, the retry button and the cards, which call the model and leave the
 * display to that signal. The function at the end also gives the model its way to open the history
 * reader, which needs the finished page.
 */
#include "app/studio/conversation/vscode_chats.h"

#include "app/design/kit/elided_label.h"
#include "app/design/kit/pressable_card.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/studio/conversation/vscode_history_reader.h"

#include <QAction>
#include <QHBoxLayout>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// A chat's card, which opens the chat when pressed.
class ChatCard : public PressableCard
{
public:
    ChatCard(const VscodeChatsModel::Card &card, std::function<void()> open)
        : PressableCard(std::move(open))
    {
        // The name carries the chat's key, so a card can be found by the chat it stands for.
        setObjectName(QStringLiteral("vscode-chat-") + card.key);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(12);

        auto *icon = new QFrame;
        // A radius of 18 on a 36 pixel square makes a circle, and margins of 8 on both sides leave
        // exactly the 20 pixels of the glyph. Change these numbers together.
        icon->setFixedSize(36, 36);
        icon->setStyleSheet(QStringLiteral("border-radius: 18px; background: rgba(127, 127, 127, 40);"));
        auto *iconBox = new QHBoxLayout(icon);
        iconBox->setContentsMargins(8, 8, 8, 8);
        iconBox->addWidget(new GlyphLabel(Glyph::ChatBubble, 20));
        row->addWidget(icon, 0, Qt::AlignTop);

        auto *column = new QVBoxLayout;
        column->setSpacing(3);
        QLabel *title = twoLines(card.title);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        column->addWidget(title);
        // The archive mark, the last message and the time are added only when present, so a card
        // without them is shorter instead of showing blank lines.
        if (card.archived)
            column->addWidget(styledParagraph(QStringLiteral("Архивный чат"), "muted"));
        if (card.lastMessage)
            column->addWidget(twoLines(*card.lastMessage));
        column->addWidget(small(card.statusLine));
        if (card.time)
            column->addWidget(small(*card.time));
        // The stretch gives the texts all the width that the icon and the arrow leave. Adding the
        // column to the card's layout also makes the card the parent of the labels put in it
        // above.
        row->addLayout(column, 1);

        row->addWidget(new GlyphLabel(Glyph::ChevronRight, 20), 0, Qt::AlignVCenter);
    }

private:
    // At most two lines of the text as written, the rest cut with an ellipsis.
    static QLabel *twoLines(const QString &text) { return new ElidedLabel(text, 2); }

    // A muted line at nine tenths of the label's own size, rounded to whole pixels: 20 becomes 18,
    // and 14 becomes 13 (from 12.6).
    static QLabel *small(const QString &text)
    {
        QLabel *label = styledParagraph(text, "muted");
        QFont font = label->font();
        // The application font is set in pixels, so its point size is unknown here.
        font.setPixelSize(qRound(QFontInfo(font).pixelSize() * 0.9));
        label->setFont(font);
        return label;
    }
};

} // namespace

// The model is a child of the page and lives as long as it does. Members are initialised in the
// order the class declares them, so the card list must stay declared before the column that is
// laid out in it.
VscodeChats::VscodeChats(VscodeChatsModel::Input input, VscodeChatsModel::ReaderPusher pushReader, Clock &clock,
                         QWidget *parent)
    : QWidget(parent)
    , m_model(new VscodeChatsModel(std::move(input), std::move(pushReader), clock, this))
    , m_checked(styledParagraph(QString(), "muted"))
    , m_search(new QLineEdit)
    , m_clear(new QAction(this))
    , m_catalogRow(new QWidget)
    , m_catalogError(styledParagraph(QString(), "error"))
    , m_refreshing(new QProgressBar)
    , m_computerError(styledParagraph(QString(), "error"))
    , m_empty(styledParagraph(QString(), "muted"))
    , m_cardList(new QWidget)
    , m_cardColumn(new QVBoxLayout(m_cardList))
{
    setObjectName(QStringLiteral("vscode-chats"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(styledParagraph(VscodeChatsModel::title, "display"));
    column->addWidget(styledParagraph(VscodeChatsModel::intro));
    column->addWidget(m_checked);

    column->addWidget(styledParagraph(QStringLiteral("Поиск чатов"), "muted"));
    m_search->setObjectName(QStringLiteral("vscode-chats-search"));
    m_search->setPlaceholderText(QStringLiteral("Название или текст переписки"));
    m_search->addAction(glyphIcon(Glyph::Search, m_search), QLineEdit::LeadingPosition);
    m_clear->setIcon(glyphIcon(Glyph::Close, m_search));
    m_clear->setToolTip(QStringLiteral("Очистить поиск"));
    // Added shown: the line edit hides its button only on a later change of the action.
    m_search->addAction(m_clear, QLineEdit::TrailingPosition);
    column->addWidget(m_search);

    auto *catalogRow = new QHBoxLayout(m_catalogRow);
    catalogRow->setContentsMargins(0, 0, 0, 0);
    catalogRow->addWidget(m_catalogError, 1);
    QPushButton *retry = styledButton(QStringLiteral("Повторить"), "text");
    catalogRow->addWidget(retry);
    column->addWidget(m_catalogRow);
    // An empty range turns the bar into a busy indicator without a percentage, as the length of a
    // catalogue read is not known.
    m_refreshing->setRange(0, 0);
    m_refreshing->setTextVisible(false);
    m_refreshing->setFixedHeight(2);
    column->addWidget(m_refreshing);
    column->addWidget(m_computerError);
    column->addWidget(m_empty);
    m_cardColumn->setContentsMargins(0, 0, 0, 0);
    m_cardColumn->setSpacing(8);
    column->addWidget(m_cardList);
    column->addStretch();

    // Each edit of the field sets the query, and the model's change signal then rebuilds the
    // cards, so the search follows the typing.
    connect(m_search, &QLineEdit::textChanged, m_model, &VscodeChatsModel::setQuery);
    // Clearing the field raises its text change, which resets the query as well; the action needs
    // no handler of its own.
    connect(m_clear, &QAction::triggered, m_search, &QLineEdit::clear);
    // The task object is dropped at once, but a QCoro coroutine runs on without it. Its result
    // comes back through the model's change signal, and a press during a running read does
    // nothing.
    connect(retry, &QPushButton::clicked, this, [this] { QCoro::Task<> refreshing = m_model->refreshCatalog(); });
    connect(m_model, &VscodeChatsModel::changed, this, &VscodeChats::rebuild);
    // The first rebuild shows the data given at construction. Starting the model comes last, when
    // the signal is connected and the widgets are in place, since a catalogue read may report back
    // from within the call.
    rebuild();
    m_model->start();
}

QList<QWidget *> VscodeChats::cards() const
{
    QList<QWidget *> shown;
    for (int index = 0; index < m_cardColumn->count(); ++index) {
        // Layout items that hold no widget are passed over.
        if (QWidget *card = m_cardColumn->itemAt(index)->widget())
            shown.append(card);
    }
    return shown;
}

// Reads the whole state from the model, whatever changed. A text the model does not have is
// emptied and its widget hidden, so nothing stale remains and the layout closes the gap.
void VscodeChats::rebuild()
{
    const std::optional<QString> checked = m_model->checkedLine();
    m_checked->setText(checked.value_or(QString()));
    m_checked->setVisible(checked.has_value());
    m_clear->setVisible(!m_model->query().isEmpty());
    const std::optional<QString> &catalogError = m_model->catalogError();
    m_catalogError->setText(catalogError.value_or(QString()));
    m_catalogRow->setVisible(catalogError.has_value());
    m_refreshing->setVisible(m_model->refreshing());
    const std::optional<QString> computerError = m_model->computerError();
    m_computerError->setText(computerError.value_or(QString()));
    m_computerError->setVisible(computerError.has_value());
    const std::optional<QString> empty = m_model->emptyText();
    m_empty->setText(empty.value_or(QString()));
    m_empty->setVisible(empty.has_value());

    // Later, since a card's own click may have led here.
    while (QLayoutItem *item = m_cardColumn->takeAt(0)) {
        if (QWidget *card = item->widget()) {
            // Deletion waits for the event loop, so the old card is hidden now; otherwise it would
            // stay visible beside the new ones until then.
            card->hide();
            card->deleteLater();
        }
        // Taking an item out of a layout passes its ownership to the caller. Deleting it does not
        // delete the widget it held.
        delete item;
    }
    for (const VscodeChatsModel::Card &card : m_model->cards()) {
        // The list of cards ends with this loop, so the press handler keeps a copy of the chat of
        // its own.
        const Json chat = card.chat;
        m_cardColumn->addWidget(new ChatCard(card, [this, chat] { QCoro::Task<> opening = m_model->openChat(chat); }));
    }
}

VscodeChats *makeVscodeChats(VscodeChatsModel::Input input, Clock &clock, QWidget *parent)
{
    // Created with an empty pusher, because the real one refers to the page itself. The
    // constructor already starts the model, but the pusher is used only when a chat is opened, so
    // setting it before returning is early enough.
    auto *page = new VscodeChats(std::move(input), {}, clock, parent);
    QPointer<VscodeChats> guarded(page);
    // The reader is pushed on the page's stack; the page may be gone by the time it closes.
    auto push = [guarded](VscodeHistoryReaderModel::Input reader) -> QCoro::Task<bool> {
        return VscodeHistoryReader::push(guarded.data(), std::move(reader));
    };
    page->model().setReaderPusher(std::move(push));
    return page;
}

} // namespace brevanta
