/*
 * Keeps the plain text apart from the form the label displays, and rebuilds that form when the
 * polish, parent or style changes. Before rebuilding or painting, it checks whether the label's
 * text was replaced from outside and, if so, takes that as the new plain text.
 */
#include "app/design/kit/body_text.h"

#include "app/design/appearance/appearance_skin.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/design/kit/design_components.h"

#include <QEvent>

namespace brevanta {

namespace {

constexpr int fontLineHeightPercent = 100;

} // namespace

BodyText::BodyText(const QString &text, QWidget *parent)
    : QLabel(parent)
    , m_plain(text)
{
    setWordWrap(true);
    render();
}

QString BodyText::plainText()
{
    adoptTextSetByLabel();
    return m_plain;
}

bool BodyText::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::ParentChange:
    case QEvent::StyleChange:
        // A new frame or a new theme of the frame may ask for another line height.
        adoptTextSetByLabel();
        render();
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

void BodyText::paintEvent(QPaintEvent *event)
{
    adoptTextSetByLabel();
    QLabel::paintEvent(event);
}

void BodyText::adoptTextSetByLabel()
{
    // Text differing from what render() last put in must have come through QLabel::setText.
    if (text() == m_shown)
        return;
    m_plain = text();
    render();
}

void BodyText::render()
{
    const AppearanceTheme *theme = themeOf(this);
    const int percent = theme ? theme->bodyLineHeightPercent : fontLineHeightPercent;
    const bool spaced = percent != fontLineHeightPercent;
    m_shown = spaced ? withLineHeight(m_plain, percent) : m_plain;
    // Skipping an unchanged result spares the label a needless update each time an event leads
    // here.
    if (text() == m_shown && textFormat() == (spaced ? Qt::RichText : Qt::PlainText))
        return;
    setTextFormat(spaced ? Qt::RichText : Qt::PlainText);
    setText(m_shown);
}

} // namespace brevanta
