#include "app/studio/text_flow.h"

#include <QPainter>
#include <QRect>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace brevanta {

TextFlow::TextFlow(const QFont &font, int width, int lineHeightPercent)
    : m_font(font)
    , m_width(width)
    , m_lineHeightPercent(lineHeightPercent)
{
    layOutFrom(0);
}

TextFlow::~TextFlow() = default;

std::optional<int> TextFlow::setText(const QString &text)
{
    const qsizetype common = std::mismatch(m_text.cbegin(), m_text.cend(), text.cbegin(), text.cend()).first -
                             m_text.cbegin();
    if (common == m_text.size() && common == text.size())
        return std::nullopt;
    m_text = text;
    const qsizetype start = dropLinesFrom(common);
    const qreal top = m_lines.empty() ? 0 : m_lines.back().top + m_lines.back().advance;
    layOutFrom(start);
    return qFloor(top);
}

qsizetype TextFlow::dropLinesFrom(qsizetype position)
{
    // The line holding the change, and the one before it in the same paragraph: a word that grows
    // at the start of a line may no longer fit after the last word of the line before.
    auto line = std::upper_bound(m_lines.begin(), m_lines.end(), position,
                                 [](qsizetype at, const Line &each) { return at < each.start; });
    if (line != m_lines.begin())
        --line;
    if (line != m_lines.begin() && !line->opensParagraph)
        --line;
    const qsizetype start = line == m_lines.end() ? 0 : line->start;
    m_lines.erase(line, m_lines.end());
    return start;
}

void TextFlow::layOutFrom(qsizetype start)
{
    while (true) {
        const qsizetype end = m_text.indexOf(QLatin1Char('\n'), start);
        layOutParagraph(start, end < 0 ? m_text.size() : end);
        if (end < 0)
            return;
        start = end + 1;
    }
}

void TextFlow::layOutParagraph(qsizetype start, qsizetype end)
{
    auto layout = std::make_shared<QTextLayout>(m_text.mid(start, end - start), m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    qreal top = m_lines.empty() ? 0 : m_lines.back().top + m_lines.back().advance;
    const bool opensParagraph = start == 0 || m_text.at(start - 1) == QLatin1Char('\n');
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(m_width);
        line.setPosition(QPointF(0, top));
        // In 64ths of a pixel, as rich text steps its lines: long texts then end where it ends them.
        const qreal advance = qRound(line.height() * m_lineHeightPercent / 100 * 64) / 64.0;
        m_lines.push_back({layout, line.lineNumber(), start + line.textStart(), opensParagraph && line.lineNumber() == 0,
                           top, advance, line.naturalTextWidth()});
        top += advance;
    }
    layout->endLayout();
    m_charactersLaidOut += end - start;
}

int TextFlow::height() const
{
    return m_lines.empty() ? 0 : qCeil(m_lines.back().top + m_lines.back().advance);
}

int TextFlow::widestLine() const
{
    qreal widest = 0;
    for (const Line &line : m_lines)
        widest = std::max(widest, line.naturalWidth);
    return qCeil(widest);
}

void TextFlow::draw(QPainter &painter, const QPoint &origin, const QRect &exposed) const
{
    const qreal top = exposed.top() - origin.y();
    const qreal bottom = exposed.bottom() + 1 - origin.y();
    auto line = std::upper_bound(m_lines.begin(), m_lines.end(), top,
                                 [](qreal at, const Line &each) { return at < each.top + each.advance; });
    for (; line != m_lines.end() && line->top < bottom; ++line)
        line->layout->lineAt(line->index).draw(&painter, origin);
}

} // namespace brevanta
