/*
 * Draws the app's glyphs from code as strokes and shapes, so they scale to any size and take their
 * colour when painted. paintGlyph() maps the 24-unit box onto the target, sets the pen and calls
 * the one draw function its switch picks. Icons reach it through PaintedIconEngine, which holds a
 * painting callback and works out the colour at each paint, while GlyphLabel calls it directly
 * from its paint event. The draw functions rely on the pen, empty brush and scale set up there and
 * should not be called without them.
 */
#include "app/design/kit/skin_glyph.h"

#include "app/design/appearance/appearance_skin.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <utility>

namespace brevanta {

namespace {

// Each glyph is drawn in a 24 x 24 box, scaled to the box it is given.
void drawForwardArrow(QPainter &painter)
{
    painter.drawLine(QPointF(4, 12), QPointF(19, 12));
    // The head's middle point is the end of the shaft, so the two must move together.
    painter.drawPolyline(QPolygonF({QPointF(13, 6), QPointF(19, 12), QPointF(13, 18)}));
}

void drawCheckCircle(QPainter &painter)
{
    painter.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    painter.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.5, 15.5), QPointF(16.5, 9)}));
}

void drawLightBulb(QPainter &painter)
{
    QPainterPath bulb;
    // The outline runs from the left of the neck up and over to the right, mirrored about x = 12:
    // a left x of 5.5 answers to 18.5 on the right.
    bulb.moveTo(9, 17);
    bulb.lineTo(9, 14.5);
    bulb.cubicTo(6.5, 13, 5.5, 11, 5.5, 9);
    bulb.cubicTo(5.5, 5.3, 8.4, 2.5, 12, 2.5);
    bulb.cubicTo(15.6, 2.5, 18.5, 5.3, 18.5, 9);
    bulb.cubicTo(18.5, 11, 17.5, 13, 15, 14.5);
    bulb.lineTo(15, 17);
    bulb.closeSubpath();
    painter.drawPath(bulb);
    // Two shortening lines beneath the bulb form its socket.
    painter.drawLine(QPointF(9.5, 20), QPointF(14.5, 20));
    painter.drawLine(QPointF(10.5, 22.5), QPointF(13.5, 22.5));
}

void drawLanguage(QPainter &painter)
{
    painter.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    painter.drawEllipse(QPointF(12, 12), 4, 9.5);
    painter.drawLine(QPointF(2.5, 12), QPointF(21.5, 12));
    // The lines end on the circle: 5 units off the centre, a radius of 9.5 leaves a half chord of
    // about 8.1, so x runs from about 4 to 20.
    painter.drawLine(QPointF(4, 7), QPointF(20, 7));
    painter.drawLine(QPointF(4, 17), QPointF(20, 17));
}

void drawSidePanel(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
    painter.drawLine(QPointF(9, 4), QPointF(9, 20));
}

// The open ends lie at fromX and the tip at toX, so 15 to 9 points left and 9 to 15 points right.
void drawChevron(QPainter &painter, double fromX, double toX)
{
    painter.drawPolyline(QPolygonF({QPointF(fromX, 6), QPointF(toX, 12), QPointF(fromX, 18)}));
}

void drawInfo(QPainter &painter)
{
    painter.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    painter.drawLine(QPointF(12, 11), QPointF(12, 17));
    // A point drawn with the round-capped pen comes out as a dot as wide as the line.
    painter.drawPoint(QPointF(12, 7.5));
}

// A circle with an exclamation mark: something is wrong.
void drawError(QPainter &painter)
{
    painter.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    painter.drawLine(QPointF(12, 7), QPointF(12, 13));
    painter.drawPoint(QPointF(12, 16.5));
}

// Four corner brackets pointing out (entering full screen) or in (leaving it).
void drawCorners(QPainter &painter, bool outwards)
{
    const double in = outwards ? 4 : 9;
    const double out = outwards ? 9 : 4;
    for (const auto &[sx, sy] : {std::pair{1, 1}, {-1, 1}, {1, -1}, {-1, -1}}) {
        // Mirrors a point of the top left bracket about the centre (12, 12). With sx = -1, an x of
        // 4 becomes 12 + 8 = 20, while a sign of 1 leaves the coordinate as it is.
        const auto at = [&](double x, double y) { return QPointF(12 + sx * (x - 12), 12 + sy * (y - 12)); };
        // The corner of each bracket is at (in, in). Outwards that is (4, 4) with arms back to 9,
        // inwards it is (9, 9) with arms reaching out to 4.
        painter.drawPolyline(QPolygonF({at(in, out), at(in, in), at(out, in)}));
    }
}

// Two chevrons pointing apart (unfold) or together (fold).
void drawUnfold(QPainter &painter, bool apart)
{
    const double tip = apart ? 4 : 10;
    const double base = apart ? 9 : 5;
    painter.drawPolyline(QPolygonF({QPointF(7, base), QPointF(12, tip), QPointF(17, base)}));
    // The lower chevron is the upper one mirrored about y = 12. Apart, the tips are at 4 and 24 -
    // 4 = 20; together, they are at 10 and 14.
    painter.drawPolyline(QPolygonF({QPointF(7, 24 - base), QPointF(12, 24 - tip), QPointF(17, 24 - base)}));
}

void drawExpand(QPainter &painter, bool down)
{
    // y grows downwards, so a tip at 15 below a base at 9 points down.
    const double tip = down ? 15 : 9;
    const double base = down ? 9 : 15;
    painter.drawPolyline(QPolygonF({QPointF(6, base), QPointF(12, tip), QPointF(18, base)}));
}

void drawPerson(QPainter &painter)
{
    painter.drawEllipse(QPointF(12, 8), 4, 4);
    QPainterPath body;
    body.moveTo(4.5, 20.5);
    body.cubicTo(4.5, 16, 8, 14, 12, 14);
    body.cubicTo(16, 14, 19.5, 16, 19.5, 20.5);
    body.closeSubpath();
    painter.drawPath(body);
}

void drawMoreHorizontal(QPainter &painter)
{
    // paintGlyph() sets an empty brush, so a filled shape has to take the pen's colour as its
    // fill. The restore at the end of paintGlyph() undoes the change.
    painter.setBrush(painter.pen().color());
    for (double x : {6.0, 12.0, 18.0})
        painter.drawEllipse(QPointF(x, 12), 1.6, 1.6);
}

// A small filled circle.
void drawDot(QPainter &painter)
{
    painter.setBrush(painter.pen().color());
    // Without an outline the circle keeps its radius of 6; the pen would add one unit all round.
    // The brush must be set first, as it reads the pen's colour.
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(12, 12), 6, 6);
}

void drawBubble(QPainter &painter, const QRectF &box)
{
    QPainterPath bubble;
    bubble.addRoundedRect(box, 3, 3);
    painter.drawPath(bubble);
    // The tail hangs from the bottom edge, 4 units in from the left, drops 4 units and comes back
    // 5 units further right. A box must leave that room: one from y = 4 with a height of 12.5 ends
    // at 16.5 and its tail at 20.5.
    const double tailX = box.left() + 4;
    painter.drawPolyline(QPolygonF({QPointF(tailX, box.bottom()), QPointF(tailX, box.bottom() + 4),
                                    QPointF(tailX + 5, box.bottom())}));
}

void drawForum(QPainter &painter)
{
    drawBubble(painter, QRectF(2.5, 3.5, 13, 10));
    // The rear bubble is an open line that starts and ends clear of the front one, since nothing
    // is filled and an overlap would show both outlines.
    painter.drawPolyline(QPolygonF({QPointF(18, 8), QPointF(21.5, 8), QPointF(21.5, 21), QPointF(18, 18),
                                    QPointF(8, 18), QPointF(8, 16)}));
}

void drawFlag(QPainter &painter)
{
    painter.drawLine(QPointF(5, 3), QPointF(5, 21.5));
    painter.drawPolygon(QPolygonF({QPointF(5, 4), QPointF(19, 4), QPointF(16, 8.5), QPointF(19, 13), QPointF(5, 13)}));
}

void drawRefresh(QPainter &painter)
{
    // drawArc() takes sixteenths of a degree, counted counterclockwise from three o'clock. From 60
    // degrees over 300 it ends back at three o'clock, which leaves the gap at the upper right,
    // where the arrowhead sits.
    painter.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 300 * 16);
    painter.drawPolyline(QPolygonF({QPointF(15, 3), QPointF(16.5, 6.5), QPointF(13, 8)}));
}

// Two arrows turning after each other round a circle.
void drawSync(QPainter &painter)
{
    const QRectF circle(5, 5, 14, 14);
    // The two arcs run from 20 to 170 and from 200 to 350 degrees, with a gap of 30 degrees
    // between them on either side.
    painter.drawArc(circle, 20 * 16, 150 * 16);
    // The tip lies on the end of the first arc: at 170 degrees with a radius of 7, x is about 12 -
    // 6.9 = 5.1 and y about 12 - 1.2 = 10.8. A change to the circle or the angles has to move both
    // heads.
    painter.drawPolyline(QPolygonF({QPointF(2.6, 8.3), QPointF(5.1, 10.8), QPointF(7.6, 8.3)}));
    painter.drawArc(circle, 200 * 16, 150 * 16);
    painter.drawPolyline(QPolygonF({QPointF(16.4, 15.7), QPointF(18.9, 13.2), QPointF(21.4, 15.7)}));
}

void drawSearch(QPainter &painter)
{
    painter.drawEllipse(QPointF(10, 10), 6, 6);
    // The handle starts just outside the lens: (14.5, 14.5) is about 6.4 from its centre and the
    // radius is 6.
    painter.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
}

void drawCheck(QPainter &painter)
{
    painter.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19.5, 7)}));
}

void drawHistory(QPainter &painter)
{
    // A negative span runs clockwise. From 200 degrees over 310 it ends at 250, so the gap is at
    // the lower left.
    painter.drawArc(QRectF(3.5, 3.5, 17, 17), 200 * 16, -310 * 16);
    painter.drawPolyline(QPolygonF({QPointF(2, 9), QPointF(4.5, 12.5), QPointF(7.5, 10)}));
    // The clock hands are one line bent at the centre.
    painter.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12), QPointF(15, 14)}));
}

void drawRocket(QPainter &painter)
{
    QPainterPath body;
    body.moveTo(12, 2.5);
    body.cubicTo(16, 5.5, 16.5, 10, 15, 16);
    body.lineTo(9, 16);
    body.cubicTo(7.5, 10, 8, 5.5, 12, 2.5);
    painter.drawPath(body);
    painter.drawEllipse(QPointF(12, 9), 1.6, 1.6);
    painter.drawPolyline(QPolygonF({QPointF(8.6, 12), QPointF(5.5, 15.5), QPointF(9, 16)}));
    painter.drawPolyline(QPolygonF({QPointF(15.4, 12), QPointF(18.5, 15.5), QPointF(15, 16)}));
    painter.drawLine(QPointF(12, 18.5), QPointF(12, 21.5));
}

void drawAgenda(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
    for (double y : {8.0, 12.0, 16.0})
        painter.drawLine(QPointF(8, y), QPointF(16, y));
}

void drawPuzzle(QPainter &painter)
{
    QPainterPath piece;
    piece.moveTo(4, 7);
    piece.lineTo(9, 7);
    // QPainterPath::arcTo() takes whole degrees, not the sixteenths of drawArc(). From 180 over
    // -180 it goes clockwise over the top, which makes a knob that stands out of the upper edge.
    piece.arcTo(QRectF(9, 3.5, 5, 5), 180, -180);
    piece.lineTo(19, 7);
    piece.lineTo(19, 11);
    // This arc starts at the top of its box, (19, 11), where the line before it ended, and bulges
    // to the right down to (19, 16).
    piece.arcTo(QRectF(16.5, 11, 5, 5), 90, -180);
    piece.lineTo(19, 20);
    piece.lineTo(4, 20);
    piece.closeSubpath();
    painter.drawPath(piece);
}

void drawStorage(QPainter &painter)
{
    for (double y : {3.5, 10.0, 16.5}) {
        painter.drawRoundedRect(QRectF(3.5, y, 17, 4.5), 1.5, 1.5);
        // Half of the height of 4.5 puts the dot on the middle line of each unit.
        painter.drawPoint(QPointF(7, y + 2.25));
    }
}

void drawBeetle(QPainter &painter)
{
    painter.drawEllipse(QPointF(12, 14), 5, 6.5);
    painter.drawEllipse(QPointF(12, 6), 2.5, 2);
    painter.drawLine(QPointF(12, 8), QPointF(12, 20.5));
    for (double y : {11.0, 15.0, 19.0}) {
        painter.drawLine(QPointF(7, y), QPointF(3.5, y - 1.5));
        painter.drawLine(QPointF(17, y), QPointF(20.5, y - 1.5));
    }
}

// A compass: a needle across a circle.
void drawCompass(QPainter &painter)
{
    painter.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    // The needle's corners lie opposite each other about the centre: (16, 8) answers to (8, 16)
    // and (13.5, 13.5) to (10.5, 10.5).
    painter.drawPolygon(QPolygonF({QPointF(16, 8), QPointF(13.5, 13.5), QPointF(8, 16), QPointF(10.5, 10.5)}));
    painter.drawPoint(QPointF(12, 12));
}

void drawTouch(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(9.5, 7, 4, 11), 2, 2);
    painter.drawRoundedRect(QRectF(8, 13, 10, 8.5), 3, 3);
    // The arc has its middle at x = 11.5, as the finger has, and spans 20 to 160 degrees over its
    // tip.
    painter.drawArc(QRectF(6.5, 2.5, 10, 10), 20 * 16, 140 * 16);
}

void drawBook(QPainter &painter)
{
    // Both pages share the edge at x = 12, which becomes the spine; the outer edges lie higher, so
    // the book looks open.
    painter.drawPolygon(QPolygonF({QPointF(12, 6), QPointF(3, 4), QPointF(3, 18.5), QPointF(12, 20.5)}));
    painter.drawPolygon(QPolygonF({QPointF(12, 6), QPointF(21, 4), QPointF(21, 18.5), QPointF(12, 20.5)}));
}

void drawTiles(QPainter &painter)
{
    // A tile of 7.5 from 3.5 ends at 11, which leaves a gap of 2 before the next at 13.
    for (double x : {3.5, 13.0}) {
        for (double y : {3.5, 13.0})
            painter.drawRoundedRect(QRectF(x, y, 7.5, 7.5), 1.5, 1.5);
    }
}

void drawDashboard(QPainter &painter)
{
    // Both columns fill 3.5 to 20.5 with a gap of 2: 10 + 2 + 5 on the left and 6 + 2 + 9 on the
    // right, so a change of one height needs the other adjusted.
    painter.drawRoundedRect(QRectF(3.5, 3.5, 7.5, 10), 1.5, 1.5);
    painter.drawRoundedRect(QRectF(13, 3.5, 7.5, 6), 1.5, 1.5);
    painter.drawRoundedRect(QRectF(3.5, 15.5, 7.5, 5), 1.5, 1.5);
    painter.drawRoundedRect(QRectF(13, 11.5, 7.5, 9), 1.5, 1.5);
}

void drawMenu(QPainter &painter)
{
    for (double y : {6.5, 12.0, 17.5})
        painter.drawLine(QPointF(4, y), QPointF(20, y));
}

void drawCopy(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(8.5, 8.5, 12, 12.5), 2, 2);
    // The sheet behind is drawn only where the front one leaves it visible, as an open line that
    // stops short of it.
    painter.drawPolyline(QPolygonF({QPointF(5.5, 15.5), QPointF(3.5, 15.5), QPointF(3.5, 3.5), QPointF(15.5, 3.5),
                                    QPointF(15.5, 5.5)}));
}

void drawReplay(QPainter &painter)
{
    // The arc runs counterclockwise from the top over 300 degrees to 30 degrees, leaving the gap
    // at the upper right. The head sits at the start of the arc.
    painter.drawArc(QRectF(4, 5, 16, 16), 90 * 16, 300 * 16);
    painter.drawPolyline(QPolygonF({QPointF(14, 2), QPointF(11, 5), QPointF(14, 8)}));
}

void drawClose(QPainter &painter)
{
    painter.drawLine(QPointF(6, 6), QPointF(18, 18));
    painter.drawLine(QPointF(18, 6), QPointF(6, 18));
}

void drawSchedule(QPainter &painter)
{
    painter.drawEllipse(QRectF(3, 3, 18, 18));
    painter.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
}

void drawAdd(QPainter &painter)
{
    painter.drawLine(QPointF(12, 5), QPointF(12, 19));
    painter.drawLine(QPointF(5, 12), QPointF(19, 12));
}

void drawDelete(QPainter &painter)
{
    painter.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
    painter.drawPolyline(QPolygonF({QPointF(9, 6.5), QPointF(9.5, 3.5), QPointF(14.5, 3.5), QPointF(15, 6.5)}));
    painter.drawPolyline(QPolygonF({QPointF(6, 6.5), QPointF(7, 20.5), QPointF(17, 20.5), QPointF(18, 6.5)}));
    painter.drawLine(QPointF(10, 10), QPointF(10, 17));
    painter.drawLine(QPointF(14, 10), QPointF(14, 17));
}

// A paper plane.
void drawSend(QPainter &painter)
{
    painter.drawPolygon(QPolygonF({QPointF(3, 11), QPointF(21, 3.5), QPointF(14, 21), QPointF(11, 13)}));
    // The crease runs from the notch in the outline to the nose.
    painter.drawLine(QPointF(11, 13), QPointF(21, 3.5));
}

// A paper clip.
void drawAttachment(QPainter &painter)
{
    // The clip is one unbroken line that winds inwards: down the right side, round the bottom, up
    // the left, over the top, and down and round once more inside. Each arc box is as wide as the
    // distance between the two legs it joins.
    QPainterPath clip(QPointF(16.5, 7));
    clip.lineTo(16.5, 16);
    clip.arcTo(QRectF(8, 12, 8.5, 8.5), 0, -180);
    clip.lineTo(8, 6);
    clip.arcTo(QRectF(8, 2, 6, 6), 180, -180);
    clip.lineTo(14, 15.5);
    clip.arcTo(QRectF(10.5, 13.5, 3.5, 3.5), 0, -180);
    clip.lineTo(10.5, 7);
    painter.drawPath(clip);
}

void drawMicrophone(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
    // A negative span from three o'clock goes through the bottom, so the arc is a cup under the
    // microphone. Its lowest point is y = 18, where the stand begins.
    painter.drawArc(QRectF(6, 6, 12, 12), 0, -180 * 16);
    painter.drawLine(QPointF(12, 18), QPointF(12, 21));
}

void drawStopCircle(QPainter &painter)
{
    painter.drawEllipse(QRectF(3, 3, 18, 18));
    painter.drawRect(QRectF(9, 9, 6, 6));
}

void drawHourglass(QPainter &painter)
{
    painter.drawLine(QPointF(6, 3), QPointF(18, 3));
    painter.drawLine(QPointF(6, 21), QPointF(18, 21));
    // Each side is one line that touches the other at (12, 12), which forms the neck.
    painter.drawPolyline(QPolygonF({QPointF(7, 3), QPointF(7, 7), QPointF(12, 12), QPointF(7, 17), QPointF(7, 21)}));
    painter.drawPolyline(QPolygonF({QPointF(17, 3), QPointF(17, 7), QPointF(12, 12), QPointF(17, 17), QPointF(17, 21)}));
}

// A cog: a ring with eight teeth.
void drawSettings(QPainter &painter)
{
    painter.drawEllipse(QRectF(9, 9, 6, 6));
    painter.drawEllipse(QRectF(5.5, 5.5, 13, 13));
    for (int tooth = 0; tooth < 8; ++tooth) {
        // Saving and restoring around each tooth keeps the turns from adding up, as every angle is
        // counted from the unturned state.
        painter.save();
        painter.translate(12, 12);
        painter.rotate(tooth * 45.0);
        // With the origin moved to the centre, the tooth starts on the outer ring, whose radius is
        // 13 / 2 = 6.5, and stands out by 3.
        painter.drawLine(QPointF(0, -6.5), QPointF(0, -9.5));
        painter.restore();
    }
}

void drawLock(QPainter &painter, bool open)
{
    painter.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
    // An open shackle is lifted with its right leg free.
    const qreal lift = open ? 3 : 0;
    QPainterPath shackle(QPointF(8, 11));
    shackle.lineTo(8, 7 - lift);
    // The half circle joins the legs at x = 8 and x = 16. Closed, its middle is at y = 7 and both
    // legs reach the body at 11. Open, it is at 4 and the right leg stops at 6, which is 5 above
    // the body.
    shackle.arcTo(QRectF(8, 3 - lift, 8, 8), 180, -180);
    shackle.lineTo(16, open ? 6 : 11);
    painter.drawPath(shackle);
}

void drawArrowUpward(QPainter &painter)
{
    painter.drawLine(QPointF(12, 20), QPointF(12, 4));
    painter.drawPolyline(QPolygonF({QPointF(5, 11), QPointF(12, 4), QPointF(19, 11)}));
}

// A sheet with a folded corner.
void drawFile(QPainter &painter)
{
    painter.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(14, 3), QPointF(19, 8), QPointF(19, 21), QPointF(6, 21)}));
    // The fold closes the corner that the outline cuts off between (14, 3) and (19, 8).
    painter.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
}

void drawCamera(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(3, 7, 18, 13), 2, 2);
    painter.drawPolyline(QPolygonF({QPointF(8, 7), QPointF(9.5, 4.5), QPointF(14.5, 4.5), QPointF(16, 7)}));
    painter.drawEllipse(QRectF(8.5, 9.5, 7, 7));
}

void drawArticle(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(4, 3.5, 16, 17), 1.5, 1.5);
    // The last line is shorter, like the end of a paragraph. The comparison is exact because y
    // takes the listed literals unchanged.
    for (double y : {8.0, 12.0, 16.0})
        painter.drawLine(QPointF(7.5, y), QPointF(y == 16.0 ? 13.0 : 16.5, y));
}

void drawOpenInBrowser(QPainter &painter)
{
    // The window's outline stays open at the lower right to leave room for the arrow.
    painter.drawPolyline(QPolygonF({QPointF(10, 20.5), QPointF(4.5, 20.5), QPointF(3.5, 19.5), QPointF(3.5, 4.5),
                                    QPointF(4.5, 3.5), QPointF(19.5, 3.5), QPointF(20.5, 4.5), QPointF(20.5, 10)}));
    painter.drawLine(QPointF(3.5, 8), QPointF(20.5, 8));
    painter.drawLine(QPointF(16, 20.5), QPointF(16, 12.5));
    painter.drawPolyline(QPolygonF({QPointF(12.5, 16), QPointF(16, 12.5), QPointF(19.5, 16)}));
}

void drawLinkHalves(QPainter &painter, bool broken)
{
    // Joined, the halves span 2.5 to 12.5 and 11.5 to 21.5 and overlap by 1. Broken, they move
    // apart to 1 to 11 and 13 to 23, which opens a gap of 2.
    const double gap = broken ? 1.5 : 0;
    painter.drawRoundedRect(QRectF(2.5 - gap, 8, 10, 8), 4, 4);
    painter.drawRoundedRect(QRectF(11.5 + gap, 8, 10, 8), 4, 4);
    if (!broken)
        painter.drawLine(QPointF(8, 12), QPointF(16, 12));
}

void drawLink(QPainter &painter)
{
    drawLinkHalves(painter, false);
}

void drawLinkOff(QPainter &painter)
{
    drawLinkHalves(painter, true);
    painter.drawLine(QPointF(4, 4), QPointF(20, 20));
}

void drawFolder(QPainter &painter)
{
    painter.drawPolygon(QPolygonF({QPointF(3, 5.5), QPointF(9.5, 5.5), QPointF(11.5, 8), QPointF(21, 8), QPointF(21, 19),
                                   QPointF(3, 19)}));
}

// A folder with a person in it.
void drawSharedFolder(QPainter &painter)
{
    drawFolder(painter);
    painter.drawEllipse(QPointF(14, 11.8), 1.8, 1.8);
    // The upper half of the ellipse makes the shoulders below the head.
    painter.drawArc(QRectF(10.5, 15, 7, 5), 0, 180 * 16);
}

// A folder with a plus in it.
void drawNewFolder(QPainter &painter)
{
    drawFolder(painter);
    painter.drawLine(QPointF(12, 10.5), QPointF(12, 16.5));
    painter.drawLine(QPointF(9, 13.5), QPointF(15, 13.5));
}

void drawDesktop(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
    painter.drawLine(QPointF(12, 16), QPointF(12, 20));
    painter.drawLine(QPointF(8, 20), QPointF(16, 20));
}

void drawPhone(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(7, 2.5, 10, 19), 2, 2);
    painter.drawLine(QPointF(11, 18.5), QPointF(13, 18.5));
}

// A phone-sized screen with a downward arrow into it.
void drawSystemUpdate(QPainter &painter)
{
    painter.drawRoundedRect(QRectF(6, 2.5, 12, 19), 2, 2);
    painter.drawLine(QPointF(12, 7), QPointF(12, 15));
    painter.drawPolyline(QPolygonF({QPointF(9, 12), QPointF(12, 15), QPointF(15, 12)}));
}

void drawDownload(QPainter &painter)
{
    painter.drawLine(QPointF(12, 4), QPointF(12, 15));
    painter.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
    painter.drawLine(QPointF(5, 20), QPointF(19, 20));
}

void drawPower(QPainter &painter)
{
    // Clockwise from 60 degrees over 300, the arc ends at 120, so the gap is centred on the top,
    // where the upright line passes through.
    painter.drawArc(QRectF(4, 5, 16, 16), 60 * 16, -300 * 16);
    painter.drawLine(QPointF(12, 3), QPointF(12, 12));
}

// A shield with a check mark in it.
void drawVerifiedUser(QPainter &painter)
{
    QPainterPath shield;
    shield.moveTo(12, 2.5);
    shield.lineTo(19.5, 5.5);
    shield.lineTo(19.5, 11);
    // The two curves meet at the tip (12, 21.5) and mirror each other about x = 12.
    shield.cubicTo(19.5, 15.8, 16.3, 19.6, 12, 21.5);
    shield.cubicTo(7.7, 19.6, 4.5, 15.8, 4.5, 11);
    shield.lineTo(4.5, 5.5);
    shield.closeSubpath();
    painter.drawPath(shield);
    painter.drawPolyline(QPolygonF({QPointF(8.5, 12), QPointF(11, 14.5), QPointF(15.5, 9.5)}));
}

// A question mark in a circle.
void drawHelp(QPainter &painter)
{
    painter.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    // The hook is an open path that ends at y = 13.8, clear of the dot below it.
    QPainterPath hook;
    hook.moveTo(9.3, 9.4);
    hook.cubicTo(9.3, 7.7, 10.5, 6.6, 12, 6.6);
    hook.cubicTo(13.6, 6.6, 14.8, 7.7, 14.8, 9.2);
    hook.cubicTo(14.8, 11.2, 12, 11.6, 12, 13.8);
    painter.drawPath(hook);
    painter.drawPoint(QPointF(12, 17.2));
}

// Paints an icon on demand in place of stored pixmaps, so the colour is looked up anew whenever
// the engine is asked to paint. A painting callback does the drawing; the engine only chooses the
// colour.
class PaintedIconEngine : public QIconEngine
{
public:
    PaintedIconEngine(IconPainting painting, QWidget *owner, std::optional<QRgb> colour = std::nullopt)
        : m_painting(std::move(painting))
        , m_owner(owner)
        , m_colour(colour)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // A disabled icon skips its own colour and takes the palette's disabled one, so that it
        // looks disabled like the text around it.
        if (m_colour && mode != QIcon::Disabled) {
            m_painting(*painter, rect, QColor::fromRgba(skinColor(m_owner.data(), *m_colour)));
            return;
        }
        const QPalette palette = m_owner ? m_owner->palette() : QPalette();
        // Normal, active and selected icons all share the active group.
        const auto group = mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
        m_painting(*painter, rect, palette.color(group, QPalette::ButtonText));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new QPixmap has undefined content, so it must be cleared before a glyph that covers
        // only part of it is drawn.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // QIcon copies its engine through this when a shared icon is about to change; the copy watches
    // the same owner.
    QIconEngine *clone() const override { return new PaintedIconEngine(m_painting, m_owner, m_colour); }

private:
    IconPainting m_painting;
    // An icon may outlive the widget it was made for. The pointer then turns null and paint()
    // falls back to a default palette.
    QPointer<QWidget> m_owner;
    // When empty, the icon takes the owner's button text colour.
    std::optional<QRgb> m_colour;
};

} // namespace

void paintGlyph(QPainter &painter, const QRectF &box, Glyph glyph, const QColor &colour)
{
    // Everything changed below, including what the draw functions do to pen and brush, is undone
    // by the restore at the end, so the caller's painter comes back as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // The scale applies to the pen as well: the width of 2 becomes 4 pixels in a box of 48 and 1
    // in a box of 12. Width and height scale apart, so a box that is not square stretches the
    // glyph.
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // There is no default case: a glyph added to the enum without a case here draws nothing.
    switch (glyph) {
    case Glyph::ForwardArrow:
        drawForwardArrow(painter);
        break;
    case Glyph::CheckCircle:
        drawCheckCircle(painter);
        break;
    case Glyph::LightBulb:
        drawLightBulb(painter);
        break;
    case Glyph::Language:
        drawLanguage(painter);
        break;
    case Glyph::SidePanel:
        drawSidePanel(painter);
        break;
    case Glyph::ChevronLeft:
        drawChevron(painter, 15, 9);
        break;
    case Glyph::ChevronRight:
        drawChevron(painter, 9, 15);
        break;
    case Glyph::Info:
        drawInfo(painter);
        break;
    case Glyph::FullScreen:
        drawCorners(painter, true);
        break;
    case Glyph::ExitFullScreen:
        drawCorners(painter, false);
        break;
    case Glyph::UnfoldMore:
        drawUnfold(painter, true);
        break;
    case Glyph::UnfoldLess:
        drawUnfold(painter, false);
        break;
    case Glyph::ExpandMore:
        drawExpand(painter, true);
        break;
    case Glyph::ExpandLess:
        drawExpand(painter, false);
        break;
    case Glyph::Person:
        drawPerson(painter);
        break;
    case Glyph::MoreHorizontal:
        drawMoreHorizontal(painter);
        break;
    case Glyph::Dot:
        drawDot(painter);
        break;
    case Glyph::ChatBubble:
        drawBubble(painter, QRectF(3.5, 4, 17, 12.5));
        break;
    case Glyph::Forum:
        drawForum(painter);
        break;
    case Glyph::Flag:
        drawFlag(painter);
        break;
    case Glyph::Refresh:
        drawRefresh(painter);
        break;
    case Glyph::Sync:
        drawSync(painter);
        break;
    case Glyph::Search:
        drawSearch(painter);
        break;
    case Glyph::Check:
        drawCheck(painter);
        break;
    case Glyph::History:
        drawHistory(painter);
        break;
    case Glyph::Rocket:
        drawRocket(painter);
        break;
    case Glyph::Agenda:
        drawAgenda(painter);
        break;
    case Glyph::Puzzle:
        drawPuzzle(painter);
        break;
    case Glyph::Storage:
        drawStorage(painter);
        break;
    case Glyph::Beetle:
        drawBeetle(painter);
        break;
    // Shares its drawing with Language, so a change to drawLanguage() alters both.
    case Glyph::Globe:
        drawLanguage(painter);
        break;
    case Glyph::Compass:
        drawCompass(painter);
        break;
    case Glyph::Touch:
        drawTouch(painter);
        break;
    case Glyph::Book:
        drawBook(painter);
        break;
    case Glyph::Tiles:
        drawTiles(painter);
        break;
    case Glyph::Dashboard:
        drawDashboard(painter);
        break;
    case Glyph::Menu:
        drawMenu(painter);
        break;
    case Glyph::Copy:
        drawCopy(painter);
        break;
    case Glyph::Replay:
        drawReplay(painter);
        break;
    case Glyph::Close:
        drawClose(painter);
        break;
    case Glyph::Schedule:
        drawSchedule(painter);
        break;
    case Glyph::Add:
        drawAdd(painter);
        break;
    case Glyph::Delete:
        drawDelete(painter);
        break;
    case Glyph::Send:
        drawSend(painter);
        break;
    case Glyph::Attachment:
        drawAttachment(painter);
        break;
    case Glyph::Microphone:
        drawMicrophone(painter);
        break;
    case Glyph::StopCircle:
        drawStopCircle(painter);
        break;
    case Glyph::Hourglass:
        drawHourglass(painter);
        break;
    case Glyph::Settings:
        drawSettings(painter);
        break;
    case Glyph::LockOpen:
        drawLock(painter, true);
        break;
    case Glyph::LockClosed:
        drawLock(painter, false);
        break;
    case Glyph::ArrowUpward:
        drawArrowUpward(painter);
        break;
    case Glyph::File:
        drawFile(painter);
        break;
    case Glyph::Camera:
        drawCamera(painter);
        break;
    case Glyph::Article:
        drawArticle(painter);
        break;
    case Glyph::OpenInBrowser:
        drawOpenInBrowser(painter);
        break;
    case Glyph::Link:
        drawLink(painter);
        break;
    case Glyph::LinkOff:
        drawLinkOff(painter);
        break;
    case Glyph::Folder:
        drawFolder(painter);
        break;
    case Glyph::SharedFolder:
        drawSharedFolder(painter);
        break;
    case Glyph::NewFolder:
        drawNewFolder(painter);
        break;
    case Glyph::Desktop:
        drawDesktop(painter);
        break;
    case Glyph::Phone:
        drawPhone(painter);
        break;
    case Glyph::SystemUpdate:
        drawSystemUpdate(painter);
        break;
    case Glyph::Download:
        drawDownload(painter);
        break;
    case Glyph::Power:
        drawPower(painter);
        break;
    case Glyph::VerifiedUser:
        drawVerifiedUser(painter);
        break;
    case Glyph::Help:
        drawHelp(painter);
        break;
    case Glyph::Error:
        drawError(painter);
        break;
    }
    painter.restore();
}

namespace {

IconPainting glyphPainting(Glyph glyph)
{
    // The glyph is captured by value, so the callback can be kept as long as an icon needs it.
    return [glyph](QPainter &painter, const QRectF &box, const QColor &colour) { paintGlyph(painter, box, glyph, colour); };
}

} // namespace

QIcon paintedIcon(IconPainting painting, QWidget *owner)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new PaintedIconEngine(std::move(painting), owner));
}

QIcon glyphIcon(Glyph glyph, QWidget *owner)
{
    return paintedIcon(glyphPainting(glyph), owner);
}

// Differs from the overload above in that the given colour, passed through skinColor() with the
// owner, replaces the palette's button text colour unless the icon is disabled.
QIcon glyphIcon(Glyph glyph, QWidget *owner, QRgb defaultLookColour)
{
    return QIcon(new PaintedIconEngine(glyphPainting(glyph), owner, defaultLookColour));
}

GlyphLabel::GlyphLabel(Glyph glyph, int size, std::optional<QRgb> defaultLookColour, QWidget *parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_colour(defaultLookColour)
{
    // The label is a square that layouts cannot stretch, so the glyph keeps its proportions.
    setFixedSize(size, size);
}

void GlyphLabel::setFixedColour(const QColor &colour)
{
    m_fixed = colour;
    // A new colour does not repaint the widget by itself.
    update();
}

void GlyphLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A colour from setFixedColour() comes first and is used unchanged, then the default look
    // colour as skinColor() gives it, and last the palette's text colour. The choice is made at
    // each paint, so a changed palette shows at the next one.
    const QColor colour = m_fixed ? *m_fixed
                          : m_colour ? QColor::fromRgba(skinColor(this, *m_colour)) : palette().color(QPalette::WindowText);
    paintGlyph(painter, rect(), m_glyph, colour);
}

} // namespace brevanta
