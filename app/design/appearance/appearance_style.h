#pragma once

#include <QFont>
#include <QPalette>
#include <QString>

namespace brevanta {

struct AppearanceTheme;

// How a theme reaches Qt Widgets: a palette, a font and one style sheet laid on a frame.
// Widgets pick their variant through dynamic properties the style sheet matches:
//   QPushButton  variant = "filled" | "outlined" | "text" | "chip"; action = true for `action`
//   QFrame       variant = "titlebar" | "card" (selected = true) | "panel"
//   QLabel       role = "display" | "heading" | "muted" | "error"; skin = "ink" | "muted";
//                textStyle = "medium" for Material's medium label
// Fields (line edits, text edits, combo boxes, spin boxes), progress bars, check boxes, radio
// buttons, scroll bars and tool tips are styled by type. Besides the usual roles, the palette
// carries the scheme's on-surface-variant as PlaceholderText, its primary as Link and its
// on-primary as BrightText, which IndicatorStyle draws check boxes and radio buttons with.
QPalette appearanceQPalette(const AppearanceTheme &theme);
QFont appearanceFont(const AppearanceTheme &theme);
QString appearanceStyleSheet(const AppearanceTheme &theme);

} // namespace brevanta
