#include "app/studio/conversation/message_text.h"

#include "app/design/kit/design_components.h"
#include "app/studio/conversation/text_flow.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <optional>

namespace brevanta {

namespace {

// Flows kept at once: the widths a layout asks while the text grows (the minimum, the hint, and
// the column's width with and without its scroll bar), and one to spare.
constexpr std::size_t keptFlows = 5;

} // namespace

MessageText::MessageText(const QString &text, int lineHeightPercent, QWidget *parent)
    : QLabel(parent)
    , m_lineHeightPercent(lineHeightPercent)
{
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setMessage(text);
}

MessageText::~MessageText() = default;

void MessageText::setMessage(const QString &text)
{
    // The label's own text stays what readers of labels expect; it is laid out only for a selection.
    const QString rich = withLineHeight(text, m_lineHeightPercent);
    if (!isVisible() || !updatesEnabled() || hasSelectedText()) {
        m_shown = withLineBreaks(text);
        setText(rich);
        return;
    }
    const QRect area = textArea();
    TextFlow &flow = flowAt(area.width());
    const int heightBefore = flow.height();
    const QPoint originBefore = textOrigin(area, flow);
    m_shown = withLineBreaks(text);
    const std::optional<int> changedTop = flow.setText(m_shown);
    if (textOrigin(area, flow) != originBefore) {
        setText(rich);
        return;
    }
    // A label repaints all of itself for a new text; only the lines from the first change need it.
    setAttribute(Qt::WA_UpdatesDisabled, true);
    setText(rich);
    setAttribute(Qt::WA_UpdatesDisabled, false);
    if (changedTop)
        update(area.left(), originBefore.y() + *changedTop, area.width(), std::max(heightBefore, flow.height()) - *changedTop);
}

qsizetype MessageText::charactersLaidOut() const
{
    qsizetype total = m_charactersLaidOutBefore;
    for (const auto &flow : m_flows)
        total += flow->charactersLaidOut();
    return total;
}

TextFlow &MessageText::flowAt(int width) const
{
    width = std::max(width, 0);
    auto found = std::find_if(m_flows.begin(), m_flows.end(), [width](const auto &flow) { return flow->width() == width; });
    if (found == m_flows.end()) {
        if (m_flows.size() == keptFlows) {
            m_charactersLaidOutBefore += m_flows.front()->charactersLaidOut();
            m_flows.erase(m_flows.begin());
        }
        m_flows.push_back(std::make_unique<TextFlow>(font(), width, m_lineHeightPercent));
    } else {
        std::rotate(found, found + 1, m_flows.end());
    }
    TextFlow &flow = *m_flows.back();
    flow.setText(m_shown);
    return flow;
}

int MessageText::extraHeight() const
{
    const QMargins margins = contentsMargins();
    return margins.top() + margins.bottom() + 2 * margin();
}

int MessageText::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return flowAt(width - margins.left() - margins.right() - 2 * margin()).height() + extraHeight();
}

QSize MessageText::sizeHint() const
{
    // As a word-wrapped label: some eighty characters wide.
    const int width = std::min(fontMetrics().averageCharWidth() * 80, maximumWidth());
    return {width, heightForWidth(width)};
}

QSize MessageText::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    const int widestWord = flowAt(0).widestLine() + margins.left() + margins.right() + 2 * margin();
    // A line of each paragraph, as a label that may grow as wide as it likes.
    const qreal line = QFontMetricsF(font()).height() * m_lineHeightPercent / 100;
    const int paragraphs = int(m_shown.count(QLatin1Char('\n'))) + 1;
    return {widestWord, std::min(qCeil(line * paragraphs) + extraHeight(), sizeHint().height())};
}

void MessageText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        m_charactersLaidOutBefore = charactersLaidOut();
        m_flows.clear();
    }
    QLabel::changeEvent(event);
}

QRect MessageText::textArea() const
{
    return contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
}

QPoint MessageText::textOrigin(const QRect &area, const TextFlow &flow) const
{
    return {area.left(), area.top() + std::max(0, (area.height() - flow.height()) / 2)};
}

void MessageText::paintEvent(QPaintEvent *event)
{
    if (hasSelectedText()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = textArea();
    const TextFlow &flow = flowAt(area.width());
    painter.setPen(palette().color(foregroundRole()));
    flow.draw(painter, textOrigin(area, flow), event->rect());
}

} // namespace brevanta
