#pragma once

#include <QLabel>

namespace brevanta {

// A label that shows at most `maxLines` lines of its text at its current width, cutting the last
// one with an ellipsis.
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

    QString m_text;
    int m_maxLines;
};

} // namespace brevanta
