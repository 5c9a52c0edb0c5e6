#include "app/design/kit/device_glyphs.h"

#include "tests/support/app/icon_image.h"

#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

QImage deviceGlyphIn(DeviceGlyph glyph, const QColor &colour)
{
    QImage image(QSize(24, 24), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintDeviceGlyph(painter, QRectF(0, 0, 24, 24), glyph, colour);
    return image;
}

// A filled button's style sheet gives it light text only once it is polished, after its icon was
// made: the icon takes the colour the button has when it is drawn.
TEST(DeviceGlyphIcon, PaintsInTheButtonsTextColourOfTheMomentItIsDrawn)
{
    QPushButton button;
    const QIcon icon = deviceGlyphIcon(DeviceGlyph::QrCode, &button);
    QPalette light = button.palette();
    light.setColor(QPalette::Active, QPalette::ButtonText, Qt::white);
    button.setPalette(light);

    const QImage drawn = iconImage(icon).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(drawn, deviceGlyphIn(DeviceGlyph::QrCode, Qt::white));
    EXPECT_NE(drawn, deviceGlyphIn(DeviceGlyph::QrCode, Qt::black));
}

} // namespace
} // namespace brevanta::test
