#include "app/studio/conversation/text_flow.h"

#include <QPainter>
#include <QRect>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace brevanta {

namespace {

// The tab stops of a rich-text document, which a label's rich text is laid out in.
constexpr qreal documentTabStop = 80;

} // namespace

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
    // The flows of one label are handed the same string: that one needs no comparing.
    if (text.isSharedWith(m_text))
        return std::nullopt;
    const qsizetype common = std::mismatch(m_text.cbegin(), m_text.cend(), text.cbegin(), text.cend()).first -
                             m_text.cbegin();
    if (common == m_text.size() && common == text.size())
        return std::nullopt;
    m_text = text;
    const std::vector<Line> dropped = dropLinesFrom(common);
    const std::size_t kept = m_lines.size();
    layOutFrom(dropped.empty() ? 0 : dropped.front().start);
    return qFloor(firstChangedTop(dropped, kept, common));
}

std::vector<TextFlow::Line> TextFlow::dropLinesFrom(qsizetype position)
{
    // The line holding the change, and the one before it in the same paragraph: a word that grows
    // at the start of a line may no longer fit after the last word of the line before.
    auto line = std::upper_bound(m_lines.begin(), m_lines.end(), position,
                                 [](qsizetype at, const Line &each) { return at < each.start; });
    if (line != m_lines.begin())
        --line;
    if (line != m_lines.begin() && !line->opensParagraph)
        --line;
    std::vector<Line> dropped(std::make_move_iterator(line), std::make_move_iterator(m_lines.end()));
    m_lines.erase(line, m_lines.end());
    return dropped;
}

qreal TextFlow::firstChangedTop(const std::vector<Line> &dropped, std::size_t kept, qsizetype common) const
{
    // A line laid out again with the same characters, all before the one next to the change, looks as it did.
    std::size_t same = 0;
    while (same < dropped.size() && kept + same < m_lines.size()) {
        const Line &before = dropped[same];
        const Line &after = m_lines[kept + same];
        const qsizetype length = before.layout->lineAt(before.index).textLength();
        if (after.start != before.start || after.layout->lineAt(after.index).textLength() != length ||
            before.start + length >= common)
            break;
        ++same;
    }
    if (kept + same < m_lines.size())
        return m_lines[kept + same].top;
    return m_lines.empty() ? 0 : m_lines.back().top + m_lines.back().advance;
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
    option.setTabStopDistance(documentTabStop);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    qreal top = m_lines.empty() ? 0 : m_lines.back().top + m_lines.back().advance;
    const bool opensParagraph = start == 0 || m_text.at(start - 1) == QLatin1Char('\n');
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(m_width);
        line.setPosition(QPointF(0, top));
        // Cut down to 64ths of a pixel, as rich text steps its lines: long texts then end where it ends them.
        const qreal advance = std::trunc(line.height() * m_lineHeightPercent / 100 * 64) / 64.0;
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
