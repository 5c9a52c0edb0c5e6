#pragma once

#include "app/design/kit/skin_glyph.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace brevanta {

// A rounded box filled with the skinned form of a default-look colour, looked up whenever it
// paints, so that it follows the theme of its frame.
class SkinnedBox : public QWidget
{
    Q_OBJECT

public:
    SkinnedBox(QRgb colour, int radius, bool outlined, QWidget *parent = nullptr);

    QRgb colour() const { return m_colour; }
    void setColour(QRgb colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRgb m_colour;
    int m_radius;
    bool m_outlined;
};

// A content box: the child inside the given inner spacing, on the skinned colour, with 20-pixel
// corners and a faint outline in the skinned ink.
class Panel : public SkinnedBox
{
    Q_OBJECT

public:
    Panel(QWidget *child, QRgb colour, int spacing, QWidget *parent = nullptr);
};

// The heading of a screen section, with an optional subtitle in the skinned muted colour.
class SectionTitle : public QWidget
{
    Q_OBJECT

public:
    SectionTitle(const QString &title, const std::optional<QString> &subtitle = std::nullopt, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    // Null without a subtitle.
    QLabel *subtitleLabel() const { return m_subtitle; }

private:
    QLabel *m_title;
    QLabel *m_subtitle = nullptr;
};

// The verdict after an exercise step or a choice: a full-width box in soft green with a check
// mark when positive, else in the warm tint with a light bulb.
class FeedbackLine : public QWidget
{
    Q_OBJECT

public:
    FeedbackLine(const QString &text, bool positive, QWidget *parent = nullptr);

    SkinnedBox *box() const { return m_box; }
    GlyphLabel *icon() const { return m_icon; }

private:
    SkinnedBox *m_box;
    GlyphLabel *m_icon;
};

// `text` with each "\r\n" and each lone '\r' as one '\n': the line breaks rich text shows.
QString withLineBreaks(QString text);

// Rich text of `text` (escaped, its spaces, tabs and line breaks kept, long lines wrapping) with a line height in percent of the font's,
// which plain labels do not offer.
QString withLineHeight(const QString &text, int percent);

// `base` at a pixel size, bold or not.
QFont sizedFont(QFont base, int pixels, bool bold = false);

// An outlined button with an 18-pixel icon (a forward arrow unless another is named) and some
// room to its right and below, for rows of actions that wrap. Disabled without an action.
QPushButton *action(const QString &label, std::function<void()> onPressed, std::optional<Glyph> icon = std::nullopt);

} // namespace brevanta
