/*
 * Draws line icons on a grid of 24 by 24 units. paintDeviceGlyph fits that grid to the target box,
 * sets the pen and clears the brush, then calls one draw function, which issues shapes in grid
 * units and relies on that state. The icon and the label widget both paint through it, while two
 * glyphs go to paintGlyph instead.
 */
#include "app/design/kit/device_glyphs.h"

#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/skin_glyph.h"

#include <QPainter>

namespace brevanta {

namespace {


void drawTablet(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
    painter.drawLine(QPointF(11, 18), QPointF(13, 18));
}

void drawLaptop(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(5, 5, 14, 10), 1.5, 1.5);
    painter.drawLine(QPointF(2.5, 18.5), QPointF(21.5, 18.5));
}

// A tower beside a small screen.
void drawComputer(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(2.5, 5, 11, 9), 1, 1);
    painter.drawLine(QPointF(8, 14), QPointF(8, 18));
    painter.drawLine(QPointF(5, 18), QPointF(11, 18));
    painter.drawRoundedRect(QRectF(15.5, 4, 6, 15), 1, 1);
    painter.drawLine(QPointF(17.5, 7), QPointF(19.5, 7));
}

// A screen and a small device beside it: a device of unknown kind.
void drawOtherDevice(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(3, 6, 11, 13), 1.5, 1.5);
    painter.drawRoundedRect(QRectF(16, 9, 5, 10), 1, 1);
    painter.drawLine(QPointF(8, 16), QPointF(9, 16));
}

// One node joined to three.
void drawHub(QPainter &painter)
{
    painter.drawEllipse(QPointF(12, 12), 2.5, 2.5);
    for (const QPointF end : {QPointF(12, 4), QPointF(5, 18), QPointF(19, 18)}) {
        painter.drawEllipse(end, 1.8, 1.8);
        const QPointF towards = end - QPointF(12, 12);
        // Spokes run from 0.3 to 0.8 of the way, so they join the circles without crossing them:
        // towards (12, 4) that is from y 9.6, just past the middle circle's edge at 9.5, to 5.6,
        // at the small circle's edge of 5.8.
        painter.drawLine(QPointF(12, 12) + towards * 0.3, end - towards * 0.2);
    }
}

void drawBlock(QPainter &painter)
{
    painter.drawEllipse(QPointF(12, 12), 8.5, 8.5);
    // The ends lie 6 * sqrt(2), about 8.49, from the centre, so the stroke stops on the ring of
    // radius 8.5.
    painter.drawLine(QPointF(6, 6), QPointF(18, 18));
}

void drawEdit(QPainter &painter)
{
    painter.drawPolygon(QPolygonF({QPointF(4, 20), QPointF(4.5, 16), QPointF(15.5, 5), QPointF(19, 8.5), QPointF(8, 19.5)}));
    // The edge from (15.5, 5) to (19, 8.5) moved by (-2.5, 2.5), so both ends sit on the long
    // sides.
    painter.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
}

void drawQrCode(QPainter &painter)
{
    for (const QPointF corner : {QPointF(3.5, 3.5), QPointF(13.5, 3.5), QPointF(3.5, 13.5)}) {
        painter.drawRect(QRectF(corner, QSizeF(7, 7)));
        // An offset of 2.5 centres the 2-unit square in the 7-unit one, and the 2-unit pen closes
        // it, so it looks solid without a brush.
        painter.drawRect(QRectF(corner + QPointF(2.5, 2.5), QSizeF(2, 2)));
    }
    painter.drawRect(QRectF(14, 14, 2, 2));
    painter.drawRect(QRectF(18, 18, 2, 2));
    painter.drawRect(QRectF(18, 14, 2, 2));
    painter.drawRect(QRectF(14, 18, 2, 2));
}

void drawZoomIn(QPainter &painter)
{
    painter.drawEllipse(QPointF(10, 10), 6, 6);
    painter.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
    painter.drawLine(QPointF(7, 10), QPointF(13, 10));
    painter.drawLine(QPointF(10, 7), QPointF(10, 13));
}


} // namespace

void paintDeviceGlyph(QPainter &painter, const QRectF &box, DeviceGlyph glyph, const QColor &colour)
{
    // The phone and the monitor are the shared glyphs.
    if (glyph == DeviceGlyph::Phone || glyph == DeviceGlyph::Desktop) {
        paintGlyph(painter, box, glyph == DeviceGlyph::Phone ? Glyph::Phone : Glyph::Desktop, colour);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved first, then scaled, so the offset stays in the caller's units: for a box of 48 at (10,
    // 10) the grid's centre (12, 12) lands on (34, 34).
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    // The width is in grid units and scales with the box: 2 at a size of 24, 1 at 12.
    painter.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (glyph) {
    case DeviceGlyph::Tablet:
        drawTablet(painter);
        break;
    case DeviceGlyph::Laptop:
        drawLaptop(painter);
        break;
    case DeviceGlyph::Computer:
        drawComputer(painter);
        break;
    case DeviceGlyph::OtherDevice:
        drawOtherDevice(painter);
        break;
    case DeviceGlyph::Hub:
        drawHub(painter);
        break;
    case DeviceGlyph::Block:
        drawBlock(painter);
        break;
    case DeviceGlyph::Edit:
        drawEdit(painter);
        break;
    case DeviceGlyph::QrCode:
        drawQrCode(painter);
        break;
    case DeviceGlyph::ZoomIn:
        drawZoomIn(painter);
        break;
    // Both returned above; they are named so that the switch covers the enum without a default.
    case DeviceGlyph::Phone:
    case DeviceGlyph::Desktop:
        break;
    }
    painter.restore();
}

QIcon deviceGlyphIcon(DeviceGlyph glyph, QWidget *owner)
{
    return paintedIcon([glyph](QPainter &painter, const QRectF &box,
                               const QColor &colour) { paintDeviceGlyph(painter, box, glyph, colour); },
                       owner);
}

DeviceGlyphLabel::DeviceGlyphLabel(DeviceGlyph glyph, int size, QRgb defaultLookColour, QWidget *parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_colour(defaultLookColour)
{
    // A square box keeps the two scale factors equal, so the glyph is not stretched.
    setFixedSize(size, size);
}

void DeviceGlyphLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintDeviceGlyph(painter, rect(), m_glyph, QColor::fromRgba(skinColor(this, m_colour)));
}

} // namespace brevanta
