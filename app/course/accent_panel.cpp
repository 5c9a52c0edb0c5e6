/*
 * Fills a rounded rectangle with the skin's accent colour and gives the labels inside a matching
 * text colour. The fill is looked up at each paint, while the text colour sits in a style sheet
 * renewed on showing and on palette changes.
 */
#include "app/course/accent_panel.h"

#include "app/design/appearance/appearance_skin.h"

#include <QEvent>
#include <QPainter>

namespace brevanta {

AccentPanel::AccentPanel(QWidget *parent)
    : QWidget(parent)
{
}

void AccentPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(skinAccentBackground(this)));
    painter.drawRoundedRect(QRectF(rect()), 24, 24);
}

void AccentPanel::changeEvent(QEvent *event)
{
    // A new theme reaches the panel as a palette change of its frame.
    if (event->type() == QEvent::PaletteChange)
        applyTextColour();
    QWidget::changeEvent(event);
}

void AccentPanel::showEvent(QShowEvent *event)
{
    applyTextColour();
    QWidget::showEvent(event);
}

void AccentPanel::applyTextColour()
{
    const QString colour = QColor::fromRgba(skinOnAccent(this, 0xFFFFFFFF)).name();
    const QString sheet = QStringLiteral("QLabel { color: %1; }").arg(colour);
    // Setting a style sheet polishes the panel and its children again, so an equal one is skipped.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

} // namespace brevanta
