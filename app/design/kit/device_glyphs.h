#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

#include <optional>

namespace brevanta {

// The icons of the network devices screens, drawn like the shared glyphs: device forms for the
// avatars, and the pairing and management actions.
enum class DeviceGlyph { Phone, Tablet, Laptop, Desktop, Computer, OtherDevice, Hub, Block, Edit, QrCode, ZoomIn };

void paintDeviceGlyph(QPainter &painter, const QRectF &box, DeviceGlyph glyph, const QColor &colour);

// An icon for a button in the button's text colour of the moment, also for its disabled state.
QIcon deviceGlyphIcon(DeviceGlyph glyph, QWidget *owner);

// A device glyph on its own, in the skinned form of a default-look colour.
class DeviceGlyphLabel : public QWidget
{
    Q_OBJECT

public:
    DeviceGlyphLabel(DeviceGlyph glyph, int size, QRgb defaultLookColour, QWidget *parent = nullptr);

    DeviceGlyph glyph() const { return m_glyph; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DeviceGlyph m_glyph;
    QRgb m_colour;
};

} // namespace brevanta
