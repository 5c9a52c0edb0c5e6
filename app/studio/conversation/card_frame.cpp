#include "app/studio/conversation/card_frame.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

#include <cmath>

namespace brevanta {

namespace {

constexpr int radius = ConversationMessageCardModel::cornerRadius;

// The side of the square that holds a corner's curve and the pixels its smoothing touches.
int cornerRoom(int border)
{
    return radius + border + 1;
}

void paintOutline(QPainter &painter, const QRectF &box, const MessageCardColours &colours, int border)
{
    const double inset = border / 2.0;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(colours.border), border));
    painter.setBrush(QColor::fromRgba(colours.fill));
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius, radius);
}

// The frame drawn whole at the smallest size with straight pieces between its corners: a middle
// row and column of pixels.
QPixmap frameTile(const MessageCardColours &colours, int border, int ratio)
{
    const QString key = QStringLiteral("card-frame-%1-%2-%3-%4")
                            .arg(colours.fill, 8, 16, QLatin1Char('0'))
                            .arg(colours.border, 8, 16, QLatin1Char('0'))
                            .arg(border)
                            .arg(ratio);
    QPixmap tile;
    if (QPixmapCache::find(key, &tile))
        return tile;
    const int side = 2 * cornerRoom(border) + 1;
    tile = QPixmap(side * ratio, side * ratio);
    tile.setDevicePixelRatio(ratio);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    paintOutline(painter, QRectF(0, 0, side, side), colours, border);
    painter.end();
    QPixmapCache::insert(key, tile);
    return tile;
}

} // namespace

void paintCardFrame(QPainter &painter, const QRect &box, const MessageCardColours &colours, int border)
{
    const int room = cornerRoom(border);
    const double deviceRatio = painter.device()->devicePixelRatioF();
    const int ratio = int(std::lround(deviceRatio));
    // Pieces meet exactly only on whole device pixels, and need straight edges between the corners.
    if (ratio < 1 || deviceRatio != ratio || box.width() <= 2 * room || box.height() <= 2 * room) {
        painter.save();
        paintOutline(painter, QRectF(box), colours, border);
        painter.restore();
        return;
    }
    const QPixmap tile = frameTile(colours, border, ratio);
    const int x = box.x();
    const int y = box.y();
    const int right = box.x() + box.width() - room;
    const int bottom = box.y() + box.height() - room;
    const int across = box.width() - 2 * room;
    const int down = box.height() - 2 * room;
    const auto piece = [&](int toX, int toY, int width, int height, int fromX, int fromY, int fromWidth, int fromHeight) {
        painter.drawPixmap(QRectF(toX, toY, width, height), tile,
                           QRectF(fromX * ratio, fromY * ratio, fromWidth * ratio, fromHeight * ratio));
    };
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    piece(x, y, room, room, 0, 0, room, room);
    piece(right, y, room, room, room + 1, 0, room, room);
    piece(x, bottom, room, room, 0, room + 1, room, room);
    piece(right, bottom, room, room, room + 1, room + 1, room, room);
    piece(x + room, y, across, room, room, 0, 1, room);
    piece(x + room, bottom, across, room, room, room + 1, 1, room);
    piece(x, y + room, room, down, 0, room, room, 1);
    piece(right, y + room, room, down, room + 1, room, room, 1);
    piece(x + room, y + room, across, down, room, room, 1, 1);
    painter.restore();
}

} // namespace brevanta
