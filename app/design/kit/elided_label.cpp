#include "app/design/kit/elided_label.h"

#include <QTextLayout>

namespace brevanta {

ElidedLabel::ElidedLabel(const QString &text, int maxLines, QWidget *parent)
    : QLabel(parent)
    , m_text(text)
    , m_maxLines(maxLines)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(maxLines > 1);
    setToolTip(text);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, fontMetrics().height());
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(m_text), QLabel::sizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    const int width = std::max(1, contentsRect().width());
    // The text's own line breaks end a laid-out line as well.
    QString laid = m_text;
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font());
    layout.beginLayout();
    QStringList lines;
    for (int line = 0; line < m_maxLines; ++line) {
        QTextLine next = layout.createLine();
        if (!next.isValid())
            break;
        next.setLineWidth(width);
        if (line == m_maxLines - 1)
            lines.append(lastLine(laid.mid(next.textStart()), width));
        else
            lines.append(laid.mid(next.textStart(), next.textLength()).trimmed());
    }
    layout.endLayout();
    // Line breaks of our own, so that the label wraps where the measure did.
    const QString shown = lines.join(QLatin1Char('\n'));
    if (shown != text()) {
        setText(shown);
        updateGeometry();
    }
}

QString ElidedLabel::lastLine(const QString &rest, int width) const
{
    const qsizetype lineEnd = rest.indexOf(QChar::LineSeparator);
    QString line = rest.left(lineEnd);
    // Lines of the text's own below this one are cut too, so they end it with an ellipsis.
    if (lineEnd >= 0 && !rest.mid(lineEnd + 1).trimmed().isEmpty())
        line += QStringLiteral("…");
    return fontMetrics().elidedText(line, Qt::ElideRight, width);
}

} // namespace brevanta
