#include "app/design/kit/elided_label.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>

namespace brevanta {

namespace {

// A laid-out line ends in the spaces and the break it was broken at; its own leading spaces stay.
QString withoutTrailingSpace(QString line)
{
    while (!line.isEmpty() && line.back().isSpace())
        line.chop(1);
    return line;
}

} // namespace

ElidedLabel::ElidedLabel(const QString &text, int maxLines, QWidget *parent)
    : QLabel(text, parent)
    , m_maxLines(maxLines)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(maxLines > 1);
    setToolTip(text);
    // A policy set after the word wrap clears the wrap's height-for-width flag, and a scroll area
    // around the label reads that flag alone: it is set again here.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(maxLines > 1);
    setSizePolicy(policy);
}

QString ElidedLabel::shownText() const
{
    return shownAt(contentsRect().marginsRemoved(textMargins()).width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, fontMetrics().height());
}

QSize ElidedLabel::sizeHint() const
{
    int widest = 0;
    for (const QString &line : text().split(QLatin1Char('\n')))
        widest = std::max(widest, fontMetrics().horizontalAdvance(line));
    const QMargins margins = contentsMargins() + textMargins();
    const int width = widest + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins() + textMargins();
    const int textWidth = std::max(1, width - margins.left() - margins.right());
    const int flags = Qt::AlignLeft | Qt::TextExpandTabs;
    const int textHeight = fontMetrics().boundingRect(QRect(0, 0, textWidth, 0), flags, shownAt(textWidth)).height();
    return std::max(textHeight, fontMetrics().height()) + margins.top() + margins.bottom();
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().marginsRemoved(textMargins());
    const int flags = int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextExpandTabs;
    style()->drawItemText(&painter, area, flags, palette(), isEnabled(), shownAt(area.width()), foregroundRole());
}

QString ElidedLabel::shownAt(int width) const
{
    width = std::max(1, width);
    // The text's own line breaks end a laid-out line as well.
    QString laid = text();
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font());
    // A word longer than the line is broken too, so that every line shown fits the width.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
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
            lines.append(withoutTrailingSpace(laid.mid(next.textStart(), next.textLength())));
    }
    layout.endLayout();
    // Line breaks of our own, so that the lines are painted where the measure broke them.
    return lines.join(QLatin1Char('\n'));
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

QMargins ElidedLabel::textMargins() const
{
    return QMargins(margin(), margin(), margin(), margin());
}

} // namespace brevanta
