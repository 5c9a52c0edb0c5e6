/*
 * Turns a card's JSON into a column of labels, one for each part that contentParts() returns, and
 * puts a widget under a button that shows or hides it. The column's layout has no spacing of its
 * own; the gap below a label depends on the kind of its part.
 */
#include "app/course/content_card.h"

#include "app/course/content_card_model.h"
#include "app/design/kit/skin_glyph.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

QLabel *partLabel(const ContentPart &part)
{
    auto *label = new QLabel(part.text);
    // Without this Qt guesses the format, and text that looks like HTML would be rendered instead
    // of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (part.kind == ContentPart::Kind::Code) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setFont(QFont(QStringLiteral("monospace")));
    }
    return label;
}

int gapBelow(ContentPart::Kind kind)
{
    switch (kind) {
    case ContentPart::Kind::Paragraph:
        return 14;
    case ContentPart::Kind::Code:
        return 0;
    default:
        return 12;
    }
}

} // namespace

ContentCard::ContentCard(const JsonObject &card, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const ContentPart &part : contentParts(card)) {
        layout->addWidget(partLabel(part));
        layout->addSpacing(gapBelow(part.kind));
    }
}

CollapsibleEntry::CollapsibleEntry(const QString &title, QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_header(new QPushButton(title))
    , m_content(content)
{
    m_header->setProperty("variant", "text");
    m_header->setIcon(glyphIcon(Glyph::ExpandMore, m_header));
    m_header->setStyleSheet(QStringLiteral("text-align: left;"));
    connect(m_header, &QPushButton::clicked, this, &CollapsibleEntry::toggle);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_header);
    layout->addWidget(m_content);
    m_content->setContentsMargins(12, 4, 12, 8);
    m_content->hide();
}

bool CollapsibleEntry::expanded() const
{
    // isHidden() tells whether the content itself was hidden, so the answer holds even while the
    // entry's window is not on screen, when isVisible() would be false.
    return !m_content->isHidden();
}

void CollapsibleEntry::toggle()
{
    m_content->setVisible(!expanded());
    // expanded() is asked again after the switch, so the icon matches the new state.
    m_header->setIcon(glyphIcon(expanded() ? Glyph::ExpandLess : Glyph::ExpandMore, m_header));
}

} // namespace brevanta
