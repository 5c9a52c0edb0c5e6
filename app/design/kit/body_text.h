#pragma once

#include <QLabel>

namespace brevanta {

// A word-wrapped paragraph of plain text at the body line height of the theme it is shown in.
// Plain labels cannot space their lines, so under a theme that asks for more than the font's own
// line height the text is shown as escaped rich text; a text set through QLabel::setText is taken
// as plain text the same way before it is painted.
class BodyText : public QLabel
{
    Q_OBJECT

public:
    explicit BodyText(const QString &text, QWidget *parent = nullptr);

    // The text as given, whatever form it is shown in.
    QString plainText();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void adoptTextSetByLabel();
    void render();

    QString m_plain;
    QString m_shown;
};

} // namespace brevanta
