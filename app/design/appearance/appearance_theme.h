#pragma once

#include "app/design/appearance/appearance_palettes.h"

#include <QColor>
#include <QString>

#include <optional>

namespace brevanta {

// The colour roles of a Material Design 3 colour scheme that the screens draw with.
struct AppearanceScheme
{
    bool dark = false;
    QRgb primary;
    QRgb onPrimary;
    QRgb primaryContainer;
    QRgb onPrimaryContainer;
    QRgb secondary;
    QRgb onSecondary;
    QRgb secondaryContainer;
    QRgb onSecondaryContainer;
    QRgb surface;
    QRgb onSurface;
    QRgb onSurfaceVariant;
    QRgb outline;
    QRgb outlineVariant;
    QRgb surfaceContainerLowest;
    QRgb surfaceContainerLow;
    QRgb surfaceContainer;
    QRgb surfaceContainerHigh;
    QRgb surfaceContainerHighest;
    QRgb surfaceDim;
    QRgb surfaceBright;
    QRgb error;
    QRgb onError;
    QRgb errorContainer;
    QRgb onErrorContainer;
};

// A complete window theme: the scheme, the colours of the window's parts and the font. The
// frame turns it into a QPalette and one style sheet.
struct AppearanceTheme
{
    AppearanceScheme scheme;
    // The font family of every text; empty for the toolkit's default font.
    QString fontFamily;
    QRgb windowBackground;
    QRgb canvas;
    QRgb card;
    QRgb divider;
    QRgb text;
    QRgb titleBarBackground;
    QRgb titleBarForeground;
    QRgb drawerBackground;
    QRgb dialogBackground;
    QRgb inputFill;
    // The background of selected text.
    QColor selection;
    // Filled buttons: inner spacing around the label and corner radius, in pixels.
    int filledButtonPaddingX = 24;
    int filledButtonPaddingY = 0;
    int filledButtonRadius = 20;
    // Paragraphs of body text: line height in percent of the font's own.
    int bodyLineHeightPercent = 100;
    // The palette this theme was built from, so that any screen can ask which one is in force.
    std::optional<AppearancePalette> applied;
};

// The family the application's own screens are set in.
inline const QString courseSansFamily = QStringLiteral("CourseSans");

// The light Material Design 3 tonal scheme (tonal spot) seeded with the default look's ink
// 0xFF183D3B: the scheme the studio and the remote control are drawn in.
AppearanceScheme inkSeededScheme();

// The toolkit's default look in Material Design 3 styling (its baseline light scheme), in the
// given font family.
AppearanceTheme materialTheme(const QString &fontFamily = {});
// The toolkit's Material Design 3 look of another colour scheme: window parts coloured from its roles.
AppearanceTheme materialTheme(const AppearanceScheme &scheme, const QString &fontFamily);

// The palette laid over the base theme (by default the Material theme in CourseSans).
AppearanceTheme appearanceTheme(const AppearancePalette &palette, const std::optional<AppearanceTheme> &base = std::nullopt);

} // namespace brevanta
