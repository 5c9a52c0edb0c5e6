/*
 * Translates the fixed colours of the default look into those of the applied palette. The
 * overloads that take a widget find its theme through AppearanceApp and hand over to the overload
 * that takes a theme, which falls back to a default colour when there is no theme or no palette is
 * applied.
 */
#include "app/design/appearance/appearance_skin.h"

#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_theme.h"

namespace brevanta {

const AppearanceTheme *themeOf(const QWidget *context)
{
    const AppearanceApp *frame = AppearanceApp::of(context);
    return frame ? &frame->theme() : nullptr;
}

const AppearancePalette *appliedAppearance(const QWidget *context)
{
    const AppearanceTheme *theme = themeOf(context);
    return theme && theme->applied ? &*theme->applied : nullptr;
}

QRgb skinColor(const AppearanceTheme *theme, QRgb colour)
{
    if (!theme || !theme->applied)
        return colour;
    const AppearancePalette &palette = *theme->applied;
    // All 32 bits have to match, alpha included: 0xFF183D3B becomes the palette's ink, while
    // 0x80183D3B takes the default branch and stays as it is.
    switch (colour) {
    case DefaultLook::ink:
        return palette.ink;
    case DefaultLook::accent:
        return palette.accent;
    case DefaultLook::background:
        return palette.background;
    case DefaultLook::mutedText:
        return palette.mutedInk;
    case DefaultLook::softGreen:
    case DefaultLook::mintGreen:
        return palette.accentContainer;
    case DefaultLook::white:
        return palette.surface;
    case DefaultLook::warmWarning:
    case DefaultLook::warmTint:
        // The palette has no warning colour, so this one comes from the scheme.
        return theme->scheme.errorContainer;
    default:
        return colour;
    }
}

QRgb skinColor(const QWidget *context, QRgb colour)
{
    return skinColor(themeOf(context), colour);
}

QRgb skinOnAccent(const AppearanceTheme *theme, QRgb colour)
{
    return theme && theme->applied ? theme->scheme.onPrimary : colour;
}

QRgb skinOnAccent(const QWidget *context, QRgb colour)
{
    return skinOnAccent(themeOf(context), colour);
}

QRgb skinAccentBackground(const AppearanceTheme *theme)
{
    return theme && theme->applied ? theme->applied->accent : DefaultLook::ink;
}

QRgb skinAccentBackground(const QWidget *context)
{
    return skinAccentBackground(themeOf(context));
}

} // namespace brevanta
