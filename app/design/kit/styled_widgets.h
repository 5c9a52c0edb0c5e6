#pragma once

#include <QString>

class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace brevanta {

// A word-wrapped plain-text label, in the style sheet's role ("heading", "muted", "error", …);
// without a role, body text at the theme's body line height.
QLabel *styledParagraph(const QString &text, const char *role = nullptr);

// A push button in the style sheet's variant ("filled", "outlined", "text", …) with a hand cursor.
QPushButton *styledButton(const QString &text, const char *variant);

// An on/off switch: a check box that the application's style draws as a sliding switch.
QCheckBox *styledSwitch(const QString &text = {});

// Shows `edit`'s text, or, hidden, one "•" for each of its characters.
void setTextHidden(QLineEdit &edit, bool hidden);

// The way back at the start of a page's title bar: "←", named "Назад".
QPushButton *backButton();

// A box holding `control` (a switch or a check box) and, when given, `subtitle` under its title,
// where the application's style sets it.
QWidget *subtitledToggle(QCheckBox *control, QLabel *subtitle = nullptr);

// Empties `layout` for a redraw: its widgets vanish at once and are deleted later, since one may be
// the button whose press caused the redraw; nested layouts are emptied and deleted.
void clearLayout(QLayout *layout);

} // namespace brevanta
