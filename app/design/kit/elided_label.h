#pragma once

#include <QLabel>

namespace brevanta {

// A label that shows at most `maxLines` lines of its text at its current width, counting the lines
// its text breaks itself, and cutting the last one with an ellipsis. Its text stays whole: the
// lines are cut only where they are measured and painted, so a resize never changes what the label
// asks of its layout.
class ElidedLabel : public QLabel
{
    Q_OBJECT
    // What is painted, for those that read a window's texts by property.
    Q_PROPERTY(QString shownText READ shownText)

public:
    ElidedLabel(const QString &text, int maxLines, QWidget *parent = nullptr);

    QString fullText() const { return text(); }
    // The lines shown at the label's current width, joined by line breaks.
    QString shownText() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The lines shown in a text area `width` wide: they follow from the text and the width alone.
    QString shownAt(int width) const;
    // The last line shown, from the text that is left: its first line, with an ellipsis when cut.
    QString lastLine(const QString &rest, int width) const;
    QMargins textMargins() const;

    int m_maxLines;
};

} // namespace brevanta
