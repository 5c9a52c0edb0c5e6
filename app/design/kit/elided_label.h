#pragma once

#include <QLabel>

namespace brevanta {

// A label that shows at most `maxLines` lines of its text at its current width, counting the lines
// its text breaks itself, and cutting the last one with an ellipsis.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    ElidedLabel(const QString &text, int maxLines, QWidget *parent = nullptr);

    const QString &fullText() const { return m_text; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();
    // The last line shown, from the text that is left: its first line, with an ellipsis when cut.
    QString lastLine(const QString &rest, int width) const;

    QString m_text;
    int m_maxLines;
};

} // namespace brevanta
