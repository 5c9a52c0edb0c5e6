/*
 * Builds the widgets of one message card from its model and keeps them in step with it. Each
 * changed signal reaches refresh(), which either swaps the text in place or has rebuild() delete
 * the box and make a new one; the shape saved by the last rebuild decides which. The card has no
 * layout of its own, so placeBox() positions the box by hand, and the size functions answer from
 * the box's layout.
 */
#include "app/studio/conversation/conversation_message_card.h"

#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"
#include "app/design/kit/expandable_button.h"
#include "app/studio/conversation/card_frame.h"
#include "app/studio/conversation/message_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// The rounded frame of a card, painted in its kind's colours as the theme shows them.
class CardBox : public QWidget
{
public:
    CardBox(const ConversationMessageCardModel &model, QWidget *parent)
        : QWidget(parent)
        , m_model(model)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintCardFrame(painter, rect(), messageCardColours(m_model.kind(), themeOf(this)), m_model.borderWidth());
    }

private:
    // A reference into the card that owns the box, so each paint reads the kind and border width
    // the model has at that moment.
    const ConversationMessageCardModel &m_model;
};

} // namespace

ConversationMessageCard::ConversationMessageCard(ConversationMessageCardModel::Input input, PageStorage *storage,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_model(std::move(input), storage)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(&m_model, &ConversationMessageCardModel::changed, this, &ConversationMessageCard::refresh);
    // The model emitted nothing that this card could hear while it was being constructed, so the
    // first build is called directly.
    rebuild();
}

QString ConversationMessageCard::shapeOf() const
{
    // Holds what decides which widgets exist, not the text itself. An unfolded progress note with
    // text that is not streaming gives "1|0|0|0|1"; folding it gives "1|0|0|1|0", which differs
    // and forces a rebuild.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(int(m_model.kind()))
        .arg(m_model.hidden())
        .arg(m_model.showsTyping())
        .arg(m_model.progressFolded())
        .arg(m_model.showsText());
}

void ConversationMessageCard::refresh()
{
    // A streamed message only grows: its text changes in place while the card keeps its shape.
    MessageText *text = m_box ? m_box->findChild<MessageText *>(QStringLiteral("message-text")) : nullptr;
    // The first text of an empty message, or the end of streaming on an assistant's card, fails
    // this test, because a label has to be added or removed.
    if (text && shapeOf() == m_shape) {
        // Must be measured before the text changes. A card that is not visible gets -1, which
        // makes the check below call updateGeometry() without measuring.
        const int heightBefore = isVisible() ? heightForWidth(width()) : -1;
        text->setMessage(m_model.input().text);
        // Only a card that grew or shrank moves the cards and the list around it.
        if (heightBefore < 0 || heightForWidth(width()) != heightBefore)
            updateGeometry();
        return;
    }
    rebuild();
}

void ConversationMessageCard::rebuild()
{
    delete m_box;
    // Stays null if the card turns out hidden; the size functions and placeBox() read null as an
    // empty card.
    m_box = nullptr;
    m_shape = shapeOf();
    if (m_model.hidden()) {
        // Out of the column altogether, spacing included.
        m_hiddenByModel = true;
        setHidden(true);
        return;
    }
    // Undoes only the card's own hiding, so a card that someone else hid is not shown by a change
    // of its model.
    if (m_hiddenByModel) {
        m_hiddenByModel = false;
        setHidden(false);
    }
    m_box = new CardBox(m_model, this);
    m_box->setObjectName(m_model.key());
    auto *column = new QVBoxLayout(m_box);
    const int spacing = ConversationMessageCardModel::innerSpacing;
    column->setContentsMargins(spacing, spacing, spacing, spacing);
    // No automatic spacing: the gaps are the ones added below, 6 + line + 6 for a final answer and
    // headingGap for the others.
    column->setSpacing(0);
    column->addWidget(heading());
    if (m_model.showsTyping()) {
        auto *typing = new QLabel(QStringLiteral("Печатает…"));
        typing->setFont(sizedFont(font(), ConversationMessageCardModel::typingPixelSize));
        typing->setProperty("skin", QStringLiteral("muted"));
        column->addWidget(typing);
    }
    if (m_model.hasFoldButton())
        column->addWidget(foldButton(), 0, Qt::AlignLeft);
    if (m_model.showsDivider()) {
        auto *line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setProperty("variant", QStringLiteral("divider"));
        column->addSpacing(6);
        column->addWidget(line);
        column->addSpacing(6);
    } else {
        column->addSpacing(ConversationMessageCardModel::headingGap);
    }
    if (m_model.showsText())
        column->addWidget(textLabel());
    // The card's own size may not change, in which case no resize event would place the new box.
    placeBox();
    // Qt leaves a child added to an already visible parent hidden until it is shown.
    m_box->show();
    updateGeometry();
}

QWidget *ConversationMessageCard::heading() const
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new GlyphLabel(m_model.glyph(), m_model.iconSize(), m_model.labelLookColour()));
    auto *title = new QLabel(m_model.label());
    title->setProperty("skin", m_model.labelSkin());
    title->setFont(sizedFont(font(), m_model.labelPixelSize(), true));
    layout->addWidget(title, 1);
    return row;
}

QPushButton *ConversationMessageCard::foldButton()
{
    auto *button = new QPushButton(m_model.foldButtonText());
    button->setObjectName(QStringLiteral("toggle-progress-text"));
    button->setProperty("variant", QStringLiteral("text"));
    // Expanded is the opposite of folded, hence the negation.
    setExpanded(*button, !m_model.progressFolded());
    button->setIcon(glyphIcon(m_model.foldButtonGlyph(), button));
    button->setIconSize(QSize(18, 18));
    // Queued: the button is deleted by the rebuild that the toggle causes.
    connect(button, &QPushButton::clicked, this, [this] { m_model.toggleProgress(); }, Qt::QueuedConnection);
    return button;
}

MessageText *ConversationMessageCard::textLabel() const
{
    auto *text = new MessageText(m_model.input().text, ConversationMessageCardModel::lineHeightPercent);
    // refresh() finds the label by this name; without a match every streamed change would rebuild
    // the card.
    text->setObjectName(QStringLiteral("message-text"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setFont(sizedFont(font(), m_model.textPixelSize()));
    return text;
}

QSize ConversationMessageCard::sizeHint() const
{
    return m_box ? m_box->layout()->sizeHint() : QSize(0, 0);
}

QSize ConversationMessageCard::minimumSizeHint() const
{
    return m_box ? m_box->layout()->minimumSize() : QSize(0, 0);
}

int ConversationMessageCard::heightForWidth(int width) const
{
    if (!m_box)
        return 0;
    // Must be the same width that placeBox() gives the box, or the text would wrap differently
    // from the height reported here.
    const int boxWidth = width * m_model.widthPercent() / 100;
    return m_box->layout()->totalHeightForWidth(boxWidth);
}

void ConversationMessageCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeBox();
}

void ConversationMessageCard::placeBox()
{
    if (!m_box)
        return;
    const int boxWidth = width() * m_model.widthPercent() / 100;
    // In a card 500 wide, a user's box at 86 percent is 430 wide and starts at 70; other kinds
    // fill the width from 0.
    const int left = m_model.alignedRight() ? width() - boxWidth : 0;
    m_box->setGeometry(left, 0, boxWidth, height());
}

} // namespace brevanta
