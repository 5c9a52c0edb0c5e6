/*
 * Turns one theme into the three things Qt needs to draw widgets in it: a QPalette, a base font
 * and a style sheet. The sheet is a fixed template with @names in it, and appearanceStyleSheet
 * works out a value for each name and has fill put them in. Hover and disabled shades are not
 * stored in the theme but derived here, either by changing a colour's alpha or by mixing two
 * colours into an opaque one. The functions only read the theme and keep no state, so a changed
 * theme takes effect only when their results are built and applied again.
 */
#include "app/design/appearance/appearance_style.h"

#include "app/design/appearance/appearance_skin.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/design/kit/indicator_style.h"

#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

namespace brevanta {

namespace {

// Body text size of every screen, in pixels.
constexpr int bodyPixelSize = 14;
// Material's opacities for disabled content and containers.
constexpr double disabledContent = 0.38;
// Much fainter than the content on it: as an alpha this is about 30 of 255, against 97 for 0.38.
constexpr double disabledContainer = 0.12;
// Used in two ways: as the alpha of a see-through layer, and as the share by which a filled
// button's colour moves towards the colour of its text.
constexpr double hoverLayer = 0.08;

// Replaces the alpha the colour came with and does not multiply it, so an already translucent
// colour can become more opaque here. An opacity of 0.38 gives an alpha of 97.
QColor faded(QRgb colour, double opacity)
{
    QColor result = QColor::fromRgba(colour);
    result.setAlphaF(float(opacity));
    return result;
}

// `layer` laid over `base` at `opacity`, as Material draws hover and press states.
QColor overlay(QRgb base, QRgb layer, double opacity)
{
    const QColor under = QColor::fromRgba(base);
    const QColor over = QColor::fromRgba(layer);
    // Moves a channel from a towards b by the given share. The cast cuts off the fraction, so 0.5
    // is added first to round: from 10 to 255 at 0.08 gives 29.6, which becomes 30 and not 29. The
    // opacity has to lie between 0 and 1 to keep the result within 0 to 255.
    const auto mix = [&](int a, int b) { return int(a + (b - a) * opacity + 0.5); };
    // The alphas of both inputs are ignored and the result is opaque, so it can replace the base
    // colour outright.
    return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

// Writes a colour in a form that Qt style sheets read without losing its alpha.
QString cssColour(const QColor &colour)
{
    if (colour.alpha() == 255)
        return colour.name(QColor::HexRgb);
    // The alpha is written as a whole number from 0 to 255, not as a fraction as on the web: black
    // at 0.38 becomes rgba(0, 0, 0, 97).
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

// Goes through fromRgba because the QColor constructor that takes a QRgb ignores the alpha byte
// and would make every colour opaque.
QString cssColour(QRgb colour)
{
    return cssColour(QColor::fromRgba(colour));
}

// Replaces each "@name" in `rules` by the value given for it; longer names first, so that
// "@onPrimary" is not taken for "@on".
QString fill(QString rules, std::vector<std::pair<QString, QString>> colours)
{
    // Were @primary replaced before @primaryContainer, the longer name would end up as a colour
    // followed by the word Container, which is no valid value. Names of equal length may come in
    // either order, since two different ones cannot begin with each other.
    std::sort(colours.begin(), colours.end(), [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    // A name with no entry in the list stays in the sheet as it is. The values must not contain an
    // @ sign, or a later round could replace part of them; the colours and numbers passed here
    // have none.
    for (const auto &[name, value] : colours)
        rules.replace(QLatin1Char('@') + name, value);
    return rules;
}

// Widgets opt in through dynamic properties such as variant, role and skin. Qt matches these when
// it polishes a widget, so one whose property changes later, such as selected, has to be polished
// again to show it. Among rules of equal weight the later one wins, so their order matters: a
// selected chat tile keeps its selected background under the pointer because that rule follows the
// hover rule, and the filled button's padding and radius override those of the group rule before
// it. An @name may touch what follows it: with a value of 12, @filledRadiuspx becomes 12px.
const char *const rules = R"(
QToolTip { background: @dialog; color: @text; border: 1px solid @divider; padding: 6px; }
QMenu, QComboBox QAbstractItemView { background: @canvas; color: @text; border: 1px solid @divider;
    selection-background-color: @selection; selection-color: @text; }
QDialog { background: @dialog; }

QLabel[role="display"] { font-size: 28px; font-weight: 600; }
QLabel[role="heading"] { font-size: 18px; font-weight: 600; }
QLabel[role="muted"] { color: @onSurfaceVariant; }
QLabel[role="error"] { color: @error; }
QLabel[textStyle="medium"] { font-size: 12px; font-weight: 500; letter-spacing: 0.5px; }
QPushButton[skin="error"] { background: @error; color: @onPrimary; border: none; border-radius: 24px; padding: 0 16px;
    font-weight: 600; }
QPushButton[skin="error"]:disabled { background: @disabledContainer; color: @disabledText; }
QPushButton[skin="warning"] { color: @error; border: none; background: transparent; text-align: left; padding: 0; }
QLabel[skin="ink"] { color: @skinInk; }
QLabel[skin="muted"] { color: @skinMuted; }
QLabel[skin="accent"] { color: @skinAccent; }
QFrame[variant="divider"] { background: @divider; border: none; min-height: 1px; max-height: 1px; }

QFrame[variant="titlebar"] { background: @titleBar; border: none; border-bottom: 1px solid @divider; }
QFrame[variant="titlebar"] QLabel { color: @titleBarText; }
QFrame[variant="card"] { background: @card; border: 1px solid @divider; border-radius: 16px; }
QFrame[variant="card"][selected="true"] { background: @primaryContainer; border: 1px solid @primary; }
QFrame[variant="card"][selected="true"] QLabel, QFrame[variant="card"][selected="true"] QRadioButton { color: @onPrimaryContainer; }
QFrame[variant="panel"] { background: @drawer; border: none; border-radius: 16px; }
QFrame[variant="chatTile"] { background: transparent; border: none; border-radius: 12px; }
QFrame[variant="chatTile"]:hover { background: @primaryLayer; }
QFrame[variant="chatTile"][selected="true"] { background: @secondaryContainer; }
QFrame[variant="chatTile"][selected="true"] QLabel { color: @onSecondaryContainer; }

QPushButton[variant="filled"], QPushButton[variant="outlined"], QPushButton[variant="text"] {
    min-height: 40px; border-radius: 20px; padding: 0 24px; font-weight: 600; }
QPushButton[variant="filled"] { background: @primary; color: @onPrimary; border: none;
    padding: @filledPaddingYpx @filledPaddingXpx; border-radius: @filledRadiuspx; }
QPushButton[variant="filled"]:hover { background: @primaryHover; }
QPushButton[variant="filled"]:disabled { background: @disabledContainer; color: @disabledText; }
QPushButton[variant="outlined"] { background: transparent; color: @primary; border: 1px solid @outline; }
QPushButton[variant="outlined"]:hover { background: @primaryLayer; }
QPushButton[variant="outlined"]:disabled { color: @disabledText; border-color: @disabledContainer; }
QPushButton[variant="text"] { background: transparent; color: @primary; border: none; padding: 0 12px; }
QPushButton[variant="text"]:hover { background: @primaryLayer; }
QPushButton[variant="text"]:disabled { color: @disabledText; }
QPushButton[variant="chip"] { min-height: 32px; border-radius: 8px; padding: 0 16px; font-weight: 500;
    background: transparent; color: @onSurfaceVariant; border: 1px solid @outline; }
QPushButton[variant="chip"]:checked { background: @secondaryContainer; color: @onSecondaryContainer;
    border-color: @secondaryContainer; }
QPushButton[variant="chip"]:disabled { color: @disabledText; border-color: @disabledContainer; }
QPushButton[action="true"] { margin: 0 8px 8px 0; }
QToolButton[variant="tonal"], QToolButton[variant="icon"] { min-width: 40px; min-height: 40px; border: none;
    border-radius: 20px; }
QToolButton[variant="tonal"] { background: @secondaryContainer; }
QToolButton[variant="tonal"]:hover, QToolButton[variant="icon"]:hover { background: @primaryLayer; }
QToolButton[variant="tonal"]:disabled { background: @disabledContainer; }
QToolButton[variant="icon"] { background: transparent; }
QToolButton[variant="icon"]:checked { background: @primaryContainer; }
QTabBar[variant="sections"] { border-bottom: 1px solid @divider; }
QTabBar[variant="sections"]::tab { min-height: 40px; padding: 0 16px; margin: 0; border: none;
    border-bottom: 2px solid transparent; background: transparent; color: @onSurfaceVariant; font-weight: 500; }
QTabBar[variant="sections"]::tab:hover { background: @primaryLayer; }
QTabBar[variant="sections"]::tab:selected { color: @primary; border-bottom-color: @primary; font-weight: 600; }
QTabBar[variant="sections"] QToolButton { background: @canvas; color: @text; border: none; }

QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox { background: @field; color: @text;
    border: 1px solid @outline; border-radius: 8px; padding: 8px 10px;
    selection-background-color: @selection; selection-color: @text; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus, QSpinBox:focus { border-color: @primary; }
QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled, QSpinBox:disabled {
    color: @disabledText; border-color: @disabledContainer; }

QProgressBar { background: @track; border: none; border-radius: 4px; max-height: 8px; color: transparent; }
QProgressBar::chunk { background: @primary; border-radius: 4px; }

QCheckBox, QRadioButton { spacing: @indicatorGap; color: @text; }
QCheckBox:disabled, QRadioButton:disabled { color: @disabledText; }

QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle { background: @scrollHandle; border-radius: 3px; min-height: 24px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)";

} // namespace

// Covers what is drawn from the palette and not from a rule of the sheet, such as links in rich
// text. Both are built from the same theme and have to be applied together to agree.
QPalette appearanceQPalette(const AppearanceTheme &theme)
{
    const AppearanceScheme &scheme = theme.scheme;
    const QColor text = QColor::fromRgba(theme.text);
    // This constructor works out a full set of roles from a button and a window colour, so a role
    // not set below still has a value that suits the theme.
    QPalette palette(QColor::fromRgba(theme.titleBarBackground), QColor::fromRgba(theme.windowBackground));
    palette.setColor(QPalette::Window, QColor::fromRgba(theme.windowBackground));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor::fromRgba(theme.inputFill));
    palette.setColor(QPalette::AlternateBase, QColor::fromRgba(theme.drawerBackground));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor::fromRgba(theme.titleBarBackground));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor::fromRgba(scheme.onPrimary));
    palette.setColor(QPalette::Highlight, theme.selection);
    // Selected text keeps the normal text colour, as it does in the sheet, so the selection colour
    // has to stay readable behind it.
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::PlaceholderText, QColor::fromRgba(scheme.onSurfaceVariant));
    palette.setColor(QPalette::Link, QColor::fromRgba(scheme.primary));
    // The same colour as an unvisited link, so following a link does not change its look.
    palette.setColor(QPalette::LinkVisited, QColor::fromRgba(scheme.primary));
    palette.setColor(QPalette::ToolTipBase, QColor::fromRgba(theme.dialogBackground));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Light, QColor::fromRgba(scheme.surface));
    palette.setColor(QPalette::Midlight, QColor::fromRgba(scheme.surface));
    palette.setColor(QPalette::Mid, QColor::fromRgba(theme.divider));
    palette.setColor(QPalette::Dark, QColor::fromRgba(scheme.outline));
    palette.setColor(QPalette::Shadow, QColor::fromRgba(scheme.outline));
    // Has to come after the calls above: setColor without a group writes the active, inactive and
    // disabled groups alike, so an earlier disabled colour would be overwritten by the
    // full-strength text.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, faded(theme.text, disabledContent));
    return palette;
}

QFont appearanceFont(const AppearanceTheme &theme)
{
    QFont font;
    // With no family in the theme the font keeps the application's default family, and only the
    // size is set.
    if (!theme.fontFamily.isEmpty())
        font.setFamilies({theme.fontFamily});
    // A size in pixels does not follow the logical resolution as one in points does. It also makes
    // pointSize return -1, so code that derives a larger or smaller font from this one has to
    // start from pixelSize.
    font.setPixelSize(bodyPixelSize);
    return font;
}

// Expects a complete theme and returns the whole sheet as text; applying it is up to the caller.
QString appearanceStyleSheet(const AppearanceTheme &theme)
{
    const AppearanceScheme &scheme = theme.scheme;
    // Each @name in the template needs an entry here, and its unit has to stand in just one place:
    // indicatorGap brings its own px, while the filled button's numbers get theirs from the
    // template. primaryHover is an opaque mix because it replaces a filled background, whereas
    // primaryLayer is translucent so that whatever lies behind a transparent button shows through.
    // The three skin entries pass through skinColor, so they give the default look's own colours
    // when no palette is applied.
    return fill(QString::fromUtf8(rules),
                {
                    {QStringLiteral("indicatorGap"), QStringLiteral("%1px").arg(IndicatorStyle::labelSpacing)},
                    {QStringLiteral("dialog"), cssColour(theme.dialogBackground)},
                    {QStringLiteral("canvas"), cssColour(theme.canvas)},
                    {QStringLiteral("card"), cssColour(theme.card)},
                    {QStringLiteral("divider"), cssColour(theme.divider)},
                    {QStringLiteral("text"), cssColour(theme.text)},
                    {QStringLiteral("titleBar"), cssColour(theme.titleBarBackground)},
                    {QStringLiteral("titleBarText"), cssColour(theme.titleBarForeground)},
                    {QStringLiteral("drawer"), cssColour(theme.drawerBackground)},
                    {QStringLiteral("field"), cssColour(theme.inputFill)},
                    {QStringLiteral("selection"), cssColour(theme.selection)},
                    {QStringLiteral("primary"), cssColour(scheme.primary)},
                    {QStringLiteral("onPrimary"), cssColour(scheme.onPrimary)},
                    {QStringLiteral("primaryHover"), cssColour(overlay(scheme.primary, scheme.onPrimary, hoverLayer))},
                    {QStringLiteral("primaryLayer"), cssColour(faded(scheme.primary, hoverLayer))},
                    {QStringLiteral("primaryContainer"), cssColour(scheme.primaryContainer)},
                    {QStringLiteral("onPrimaryContainer"), cssColour(scheme.onPrimaryContainer)},
                    {QStringLiteral("secondaryContainer"), cssColour(scheme.secondaryContainer)},
                    {QStringLiteral("onSecondaryContainer"), cssColour(scheme.onSecondaryContainer)},
                    {QStringLiteral("onSurfaceVariant"), cssColour(scheme.onSurfaceVariant)},
                    {QStringLiteral("outline"), cssColour(scheme.outline)},
                    {QStringLiteral("track"), cssColour(scheme.surfaceContainerHighest)},
                    {QStringLiteral("scrollHandle"), cssColour(faded(scheme.onSurfaceVariant, 0.5))},
                    {QStringLiteral("error"), cssColour(scheme.error)},
                    {QStringLiteral("disabledText"), cssColour(faded(scheme.onSurface, disabledContent))},
                    {QStringLiteral("disabledContainer"), cssColour(faded(scheme.onSurface, disabledContainer))},
                    {QStringLiteral("skinInk"), cssColour(skinColor(&theme, DefaultLook::ink))},
                    {QStringLiteral("skinMuted"), cssColour(skinColor(&theme, DefaultLook::mutedText))},
                    {QStringLiteral("skinAccent"), cssColour(skinColor(&theme, DefaultLook::accent))},
                    {QStringLiteral("filledPaddingY"), QString::number(theme.filledButtonPaddingY)},
                    {QStringLiteral("filledPaddingX"), QString::number(theme.filledButtonPaddingX)},
                    {QStringLiteral("filledRadius"), QString::number(theme.filledButtonRadius)},
                });
}

} // namespace brevanta
