/*
 * Holds paintCardFrame to the pixels of an ordinary QPainter rounded rectangle: both are drawn on
 * equally prepared transparent images, which must then match.
 */
#include "app/studio/conversation/card_frame.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace brevanta {
namespace {

// The frame as one rounded outline drawn whole, the way it looks.
QImage wholeOutline(QSize size, qreal ratio, const MessageCardColours &colours, int border)
{
    // The image is sized in device pixels while painting stays in logical ones: 300x120 at ratio 2
    // gives 600x240.
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(colours.border), border));
    painter.setBrush(QColor::fromRgba(colours.fill));
    // A pen is centred on its path, so half its width would fall outside the image. With a border
    // of 1 and a width of 420 the path runs from 0.5 to 419.5.
    const double inset = border / 2.0;
    painter.drawRoundedRect(QRectF(QPointF(), size).adjusted(inset, inset, -inset, -inset),
                            ConversationMessageCardModel::cornerRadius, ConversationMessageCardModel::cornerRadius);
    return image;
}

QImage pieced(QSize size, qreal ratio, const MessageCardColours &colours, int border)
{
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintCardFrame(painter, QRect(QPoint(), size), colours, border);
    return image;
}

// Tall and wide, small, a final card's wider outline, see-through colours, and a doubled pixel ratio.
TEST(CardFrameTest, LooksAsTheOutlineDrawnWhole)
{
    const MessageCardColours plain{0xFFFFFFFF, 0xFFD0D4DA};
    // Alpha comes first, so both colours are translucent. An area painted twice would come out
    // denser, which opaque colours would hide.
    const MessageCardColours tinted{0x33336699, 0x80102030};
    struct Case
    {
        QSize size;
        qreal ratio;
        MessageCardColours colours;
        int border;
    };
    for (const Case &shown : {Case{{420, 900}, 1, plain, 1}, Case{{420, 900}, 1, plain, 2}, Case{{57, 40}, 1, plain, 1},
                              Case{{300, 120}, 1, tinted, 1}, Case{{300, 120}, 2, tinted, 2}, Case{{33, 33}, 2, plain, 1}}) {
        SCOPED_TRACE(testing::Message() << shown.size.width() << "x" << shown.size.height() << " ratio " << shown.ratio
                                        << " border " << shown.border);
        // Compares pixel by pixel with no tolerance, antialiased corners included.
        EXPECT_TRUE(pieced(shown.size, shown.ratio, shown.colours, shown.border) ==
                    wholeOutline(shown.size, shown.ratio, shown.colours, shown.border));
    }
}

} // namespace
} // namespace brevanta
