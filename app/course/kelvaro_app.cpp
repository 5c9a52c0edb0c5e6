/*
 * Builds the course's own theme and the root widget that carries the shell. The constructor hands
 * the base class a new KelvaroShell as its home together with courseTheme(), and shell() gets that
 * same widget back with its real type.
 */
#include "app/course/kelvaro_app.h"

#include "app/course/kelvaro_shell.h"
#include "app/course/kelvaro_shell_model.h"
#include "app/design/appearance/appearance_skin.h"

namespace brevanta {

AppearanceTheme courseTheme()
{
    // Scheme colours are set before materialTheme() builds the theme from them; the assignments
    // after that call adjust single fields of the finished theme.
    AppearanceScheme scheme = inkSeededScheme();
    scheme.primary = DefaultLook::ink;
    scheme.onPrimary = DefaultLook::white;
    scheme.surface = scheme.surfaceContainerLowest = scheme.surfaceBright = DefaultLook::white;
    scheme.onSurface = DefaultLook::ink;
    AppearanceTheme theme = materialTheme(scheme, courseSansFamily);
    theme.windowBackground = DefaultLook::background;
    theme.canvas = DefaultLook::white;
    theme.card = DefaultLook::white;
    theme.text = DefaultLook::ink;
    theme.titleBarBackground = DefaultLook::background;
    theme.titleBarForeground = DefaultLook::ink;
    theme.drawerBackground = DefaultLook::softGreen;
    theme.dialogBackground = DefaultLook::white;
    theme.inputFill = DefaultLook::white;
    QColor selection = QColor::fromRgba(DefaultLook::ink);
    // Makes the selection a quarter opaque, so that selected text is tinted, not covered, by the
    // ink.
    selection.setAlphaF(0.25f);
    theme.selection = selection;
    return theme;
}

KelvaroApp::KelvaroApp(const Course &course, ProgressController &progress, AppearanceController *appearance,
                       ExerciseFactory exercises, Clock &clock, QWidget *parent)
    : AppearanceApp(appearance, new KelvaroShell(course, progress, std::move(exercises), clock), courseTheme(),
                    KelvaroShellModel::appTitle, parent)
{
}

KelvaroShell *KelvaroApp::shell() const
{
    // The cast is unchecked and relies on the constructor passing a KelvaroShell as home; a
    // different home widget there would make it invalid.
    return static_cast<KelvaroShell *>(home());
}

} // namespace brevanta
