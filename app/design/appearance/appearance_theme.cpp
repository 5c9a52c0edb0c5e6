/*
 * Builds the themes that windows are drawn with, in two steps: a scheme of colour roles, then a
 * theme that gives those colours to the parts of a window. A scheme comes either from a fixed
 * table or from a small palette whose few colours are spread over the many roles. A theme made
 * from a scheme reads its part colours from the roles, while one made from a palette starts from a
 * base theme and replaces the colours, keeping font and metrics. The functions return values and
 * share no mutable state.
 */
#include "app/design/appearance/appearance_theme.h"

namespace brevanta {

namespace {

// The baseline scheme of Material Design 3, the toolkit's look when no palette is chosen.
AppearanceScheme materialBaseline()
{
    // The colour roles have no initial values, so a builder has to set each of them; a role added
    // to the struct but not here would hold an indeterminate colour.
    AppearanceScheme scheme;
    scheme.dark = false;
    scheme.primary = 0xFF6750A4;
    scheme.onPrimary = 0xFFFFFFFF;
    scheme.primaryContainer = 0xFFEADDFF;
    scheme.onPrimaryContainer = 0xFF21005D;
    scheme.secondary = 0xFF625B71;
    scheme.onSecondary = 0xFFFFFFFF;
    scheme.secondaryContainer = 0xFFE8DEF8;
    scheme.onSecondaryContainer = 0xFF1D192B;
    scheme.surface = 0xFFFEF7FF;
    scheme.onSurface = 0xFF1D1B20;
    scheme.onSurfaceVariant = 0xFF49454F;
    scheme.outline = 0xFF79747E;
    scheme.outlineVariant = 0xFFCAC4D0;
    scheme.surfaceContainerLowest = 0xFFFFFFFF;
    scheme.surfaceContainerLow = 0xFFF7F2FA;
    scheme.surfaceContainer = 0xFFF3EDF7;
    scheme.surfaceContainerHigh = 0xFFECE6F0;
    scheme.surfaceContainerHighest = 0xFFE6E0E9;
    scheme.surfaceDim = 0xFFDED8E1;
    scheme.surfaceBright = 0xFFFEF7FF;
    scheme.error = 0xFFB3261E;
    scheme.onError = 0xFFFFFFFF;
    scheme.errorContainer = 0xFFF9DEDC;
    scheme.onErrorContainer = 0xFF410E0B;
    return scheme;
}

// The error roles of the tonal scheme; Material derives them from a fixed red whatever the seed.
void setErrorTones(AppearanceScheme &scheme)
{
    // The choice reads scheme.dark, so callers must set that flag before calling; set afterwards,
    // a dark scheme would carry the light error tones.
    scheme.error = scheme.dark ? 0xFFFFB4AB : 0xFFBA1A1A;
    scheme.onError = scheme.dark ? 0xFF690005 : 0xFFFFFFFF;
    scheme.errorContainer = scheme.dark ? 0xFF93000A : 0xFFFFDAD6;
    scheme.onErrorContainer = scheme.dark ? 0xFFFFDAD6 : 0xFF410002;
}

// Covers all roles with the palette's few colours, so roles that a tonal scheme keeps apart
// coincide here: secondary equals primary, and outline equals outlineVariant.
AppearanceScheme paletteScheme(const AppearancePalette &palette)
{
    AppearanceScheme scheme;
    scheme.dark = palette.dark;
    setErrorTones(scheme);
    scheme.primary = scheme.secondary = palette.accent;
    // Text on the accent is the palette's own background when dark, and white when light.
    scheme.onPrimary = scheme.onSecondary = palette.dark ? palette.background : 0xFFFFFFFF;
    scheme.primaryContainer = scheme.secondaryContainer = palette.accentContainer;
    scheme.onPrimaryContainer = scheme.onSecondaryContainer = palette.ink;
    scheme.surface = scheme.surfaceContainerLowest = scheme.surfaceBright = palette.surface;
    scheme.onSurface = palette.ink;
    scheme.onSurfaceVariant = palette.mutedInk;
    scheme.outline = scheme.outlineVariant = palette.divider;
    scheme.surfaceContainerLow = palette.background;
    scheme.surfaceContainer = scheme.surfaceDim = palette.chrome;
    scheme.surfaceContainerHigh = scheme.surfaceContainerHighest = palette.accentContainer;
    return scheme;
}

// Any alpha already in the colour is replaced, not multiplied: an opacity of 0.4 gives about 102
// of 255.
QColor withOpacity(QRgb colour, double opacity)
{
    QColor result = QColor::fromRgba(colour);
    result.setAlphaF(float(opacity));
    return result;
}

} // namespace

AppearanceScheme inkSeededScheme()
{
    AppearanceScheme scheme;
    scheme.dark = false;
    setErrorTones(scheme);
    scheme.primary = 0xFF006A66;
    scheme.onPrimary = 0xFFFFFFFF;
    scheme.primaryContainer = 0xFF9CF1EC;
    scheme.onPrimaryContainer = 0xFF00201E;
    scheme.secondary = 0xFF4A6361;
    scheme.onSecondary = 0xFFFFFFFF;
    scheme.secondaryContainer = 0xFFCCE8E5;
    scheme.onSecondaryContainer = 0xFF051F1E;
    scheme.surface = 0xFFF4FBF9;
    scheme.onSurface = 0xFF161D1C;
    scheme.onSurfaceVariant = 0xFF3F4948;
    scheme.outline = 0xFF6F7978;
    scheme.outlineVariant = 0xFFBEC9C7;
    scheme.surfaceContainerLowest = 0xFFFFFFFF;
    scheme.surfaceContainerLow = 0xFFEFF5F3;
    scheme.surfaceContainer = 0xFFE9EFEE;
    scheme.surfaceContainerHigh = 0xFFE3E9E8;
    scheme.surfaceContainerHighest = 0xFFDDE4E2;
    scheme.surfaceDim = 0xFFD5DBDA;
    scheme.surfaceBright = 0xFFF4FBF9;
    return scheme;
}

AppearanceTheme materialTheme(const QString &fontFamily)
{
    return materialTheme(materialBaseline(), fontFamily);
}

// Leaves the button metrics and line height at their defaults and `applied` empty, which tells
// this theme from one built by appearanceTheme.
AppearanceTheme materialTheme(const AppearanceScheme &scheme, const QString &fontFamily)
{
    AppearanceTheme theme;
    theme.scheme = scheme;
    theme.fontFamily = fontFamily;
    theme.windowBackground = scheme.surface;
    theme.canvas = scheme.surface;
    theme.card = scheme.surfaceContainerLow;
    theme.divider = scheme.outlineVariant;
    theme.text = scheme.onSurface;
    theme.titleBarBackground = scheme.surface;
    theme.titleBarForeground = scheme.onSurface;
    theme.drawerBackground = scheme.surfaceContainerLow;
    theme.dialogBackground = scheme.surfaceContainerHigh;
    theme.inputFill = scheme.surfaceContainerHighest;
    theme.selection = withOpacity(scheme.primary, 0.4);
    return theme;
}

AppearanceTheme appearanceTheme(const AppearancePalette &palette, const std::optional<AppearanceTheme> &base)
{
    // Only the font family, button metrics and line height of the base survive, since the
    // assignments below replace its scheme, part colours and applied palette. The fallback theme
    // is built even when a base is given, because value_or evaluates its argument first.
    AppearanceTheme theme = base.value_or(materialTheme(courseSansFamily));
    theme.scheme = paletteScheme(palette);
    theme.windowBackground = palette.background;
    theme.canvas = palette.surface;
    theme.card = palette.surface;
    theme.divider = palette.divider;
    theme.text = palette.ink;
    theme.titleBarBackground = palette.chrome;
    theme.titleBarForeground = palette.ink;
    theme.drawerBackground = palette.chrome;
    theme.dialogBackground = palette.surface;
    theme.inputFill = palette.surface;
    theme.selection = withOpacity(palette.accent, 0.25);
    theme.applied = palette;
    return theme;
}

} // namespace brevanta
