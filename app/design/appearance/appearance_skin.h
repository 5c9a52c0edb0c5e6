#pragma once

#include "app/design/appearance/appearance_palettes.h"

#include <QColor>

class QWidget;

namespace brevanta {

struct AppearanceTheme;

// The colours of the default look that screens drawn in it name; with a palette applied,
// skinColor maps them onto the palette.
namespace DefaultLook {
inline constexpr QRgb ink = 0xFF183D3B;
inline constexpr QRgb accent = 0xFFE77C43;
inline constexpr QRgb background = 0xFFF5F3ED;
inline constexpr QRgb mutedText = 0xFF72817A;
inline constexpr QRgb softGreen = 0xFFE9F1E9;
inline constexpr QRgb mintGreen = 0xFFD9F1DF;
inline constexpr QRgb white = 0xFFFFFFFF;
inline constexpr QRgb warmWarning = 0xFFFFE9D9;
inline constexpr QRgb warmTint = 0xFFFFF0E4;
// The idle agent's mark, the same in every palette.
inline constexpr QRgb idleGreen = 0xFF2A8060;
} // namespace DefaultLook

// The theme in force for a widget: that of the nearest frame above it, or null outside any.
const AppearanceTheme *themeOf(const QWidget *context);

// The palette the widget's theme was built from, or null in the default look.
const AppearancePalette *appliedAppearance(const QWidget *context);

// A default-look colour as the applied palette shows it; unchanged without a palette and for
// colours the default look does not name.
QRgb skinColor(const AppearanceTheme *theme, QRgb colour);
QRgb skinColor(const QWidget *context, QRgb colour);

// The colour drawn on the accent: the scheme's on-primary with a palette, else `colour`.
QRgb skinOnAccent(const AppearanceTheme *theme, QRgb colour);
QRgb skinOnAccent(const QWidget *context, QRgb colour);

// The background of accent areas: the palette's accent, else the default look's ink.
QRgb skinAccentBackground(const AppearanceTheme *theme);
QRgb skinAccentBackground(const QWidget *context);

} // namespace brevanta
