#pragma once

#include <QString>

class QLabel;
class QPushButton;

namespace brevanta {

// A word-wrapped plain-text label, in the style sheet's role ("heading", "muted", "error", …).
QLabel *styledParagraph(const QString &text, const char *role = nullptr);

// A push button in the style sheet's variant ("filled", "outlined", "text", …) with a hand cursor.
QPushButton *styledButton(const QString &text, const char *variant);

} // namespace brevanta
