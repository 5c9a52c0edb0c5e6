#pragma once

#include <QIcon>
#include <QImage>

namespace brevanta::test {

// The icon as drawn at 24 x 24 pixels: two icons that draw alike show the same glyph.
inline QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(QSize(24, 24)).toImage();
}

} // namespace brevanta::test
