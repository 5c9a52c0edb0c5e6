/*
 * Takes over how check boxes and radio buttons are drawn and measured, and passes other elements
 * and metrics on to Fusion. drawPrimitive chooses between three painters, and pixelMetric reports
 * the room they need. Both ask drawsSwitch about the widget, so size and drawing agree, and
 * titleIndent builds on the same widths.
 */
#include "app/design/kit/indicator_style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace brevanta {

namespace {

constexpr int indicatorSize = 18;
// Material's switch: a 52 x 32 track whose thumb grows from 16 to 24 pixels when on.
constexpr int switchWidth = 52;
constexpr int switchHeight = 32;
constexpr double disabledOpacity = 0.38;

bool drawsSwitch(const QWidget *widget)
{
    // No widget, or one without the property, counts as a plain check box: an unset property reads
    // as an empty string.
    return widget && widget->property("variant").toString() == QLatin1String("switch");
}

int indicatorWidth(const QWidget *box)
{
    return drawsSwitch(box) ? switchWidth : indicatorSize;
}

QRectF indicatorBox(const QRect &rect)
{
    // The box is 16 pixels wide, and QRect's centre is a whole pixel: for 18 pixels from 0 it is
    // 8, so the box runs from 0.5 to 16.5.
    const QSizeF size(indicatorSize - 2, indicatorSize - 2);
    return QRectF(QPointF(rect.center()) - QPointF(size.width() / 2, size.height() / 2) + QPointF(0.5, 0.5), size);
}

void drawCheckBox(const QStyleOption &option, QPainter &painter)
{
    const QRectF box = indicatorBox(option.rect);
    const QPalette &palette = option.palette;
    // Checked and partly checked share the filled box; the partial state then gets a dash instead
    // of a tick.
    const bool marked = option.state & (QStyle::State_On | QStyle::State_NoChange);
    if (!marked) {
        painter.setPen(QPen(palette.color(QPalette::PlaceholderText), 2));
        painter.setBrush(Qt::NoBrush);
        // The inset of 1 puts the outer edge of the 2-pixel pen on the box's edge, so the outline
        // is as large as the filled form.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.color(QPalette::Link));
    painter.drawRoundedRect(box, 2, 2);
    painter.setPen(QPen(palette.color(QPalette::BrightText), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double x = box.left();
    const double y = box.top();
    const double side = box.width();
    if (option.state & QStyle::State_NoChange) {
        painter.drawLine(QPointF(x + side * 0.25, y + side / 2), QPointF(x + side * 0.75, y + side / 2));
        return;
    }
    // In a 16-pixel box the tick goes from about (3.5, 8.3) through (6.7, 11.5) to (12.5, 5.1).
    painter.drawPolyline(QPolygonF({QPointF(x + side * 0.22, y + side * 0.52), QPointF(x + side * 0.42, y + side * 0.72),
                                    QPointF(x + side * 0.78, y + side * 0.32)}));
}

void drawRadioButton(const QStyleOption &option, QPainter &painter)
{
    const QRectF box = indicatorBox(option.rect);
    const QPalette &palette = option.palette;
    const bool checked = option.state & QStyle::State_On;
    const QColor colour = palette.color(checked ? QPalette::Link : QPalette::PlaceholderText);
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box.adjusted(1, 1, -1, -1));
    if (!checked)
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // Radii of a quarter of the width: a dot 8 pixels across in the 16-pixel ring.
    painter.drawEllipse(box.center(), box.width() / 4, box.height() / 4);
}

void drawSwitch(const QStyleOption &option, QPainter &painter)
{
    const QPalette &palette = option.palette;
    const bool on = option.state & QStyle::State_On;
    // Left-aligned and centred in height: in a rect 40 high from 0, 20 - 16 puts the top at 4.
    const QRectF track(QPointF(option.rect.left(), QRectF(option.rect).center().y() - switchHeight / 2.0),
                       QSizeF(switchWidth, switchHeight));
    const double radius = switchHeight / 2.0;
    if (on) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.color(QPalette::Link));
        painter.drawRoundedRect(track, radius, radius);
    } else {
        painter.setPen(QPen(palette.color(QPalette::PlaceholderText), 2));
        painter.setBrush(palette.color(QPalette::Base));
        painter.drawRoundedRect(track.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    // One track radius in from the end: with the track from 0 to 52 the thumb stands at 36 when on
    // and at 16 when off. Its own radius of 12 when on leaves 4 pixels around it.
    const QPointF centre(on ? track.right() - radius : track.left() + radius, track.center().y());
    const double thumb = on ? 12 : 8;
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.color(on ? QPalette::BrightText : QPalette::PlaceholderText));
    painter.drawEllipse(centre, thumb, thumb);
}

} // namespace

IndicatorStyle::IndicatorStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void IndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The painter is the caller's, so the pen, brush, hint and opacity set here are undone by the
    // restore at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!(option->state & State_Enabled))
        painter->setOpacity(disabledOpacity);
    if (element == PE_IndicatorCheckBox && drawsSwitch(widget))
        drawSwitch(*option, *painter);
    else if (element == PE_IndicatorCheckBox)
        drawCheckBox(*option, *painter);
    else
        drawRadioButton(*option, *painter);
    painter->restore();
}

int IndicatorStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_IndicatorWidth:
        return indicatorWidth(widget);
    case PM_IndicatorHeight:
        return drawsSwitch(widget) ? switchHeight : indicatorSize;
    // Radio buttons have no switch form, so their size does not depend on the widget.
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return indicatorSize;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int IndicatorStyle::titleIndent(const QWidget *box)
{
    // That is 18 + 10 = 28 for a check box and 52 + 10 = 62 for a switch.
    return indicatorWidth(box) + labelSpacing;
}

void IndicatorStyle::install()
{
    // QApplication takes ownership of the style it is given, so nothing here deletes it.
    if (!qobject_cast<IndicatorStyle *>(QApplication::style()))
        QApplication::setStyle(new IndicatorStyle);
}

} // namespace brevanta
