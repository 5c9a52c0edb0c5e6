/*
 * Arranges items in rows of equal width, with the count per row asked from a callback for the
 * width at hand. Measuring and placing share arrange(), so the height reported for a width matches
 * the height the rows then take up.
 */
#include "app/design/kit/card_rows_layout.h"

#include <QWidget>

#include <algorithm>

namespace brevanta {

CardRowsLayout::CardRowsLayout(PerRow perRow, int gap, QWidget *parent)
    : QLayout(parent)
    , m_perRow(std::move(perRow))
    , m_gap(gap)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; one removed through takeAt belongs to the caller instead.
CardRowsLayout::~CardRowsLayout()
{
    for (QLayoutItem *item : m_items)
        delete item;
}

void CardRowsLayout::addItem(QLayoutItem *item)
{
    m_items.push_back(item);
}

QLayoutItem *CardRowsLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items[size_t(index)] : nullptr;
}

QLayoutItem *CardRowsLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

QSize CardRowsLayout::sizeHint() const
{
    const int width = 1050;
    return QSize(width, heightForWidth(width));
}

QSize CardRowsLayout::minimumSize() const
{
    // The width of the widest single item is enough, as a row may hold just one.
    int widest = 0;
    for (const QLayoutItem *item : m_items)
        widest = std::max(widest, item->minimumSize().width());
    return QSize(widest, 0);
}

int CardRowsLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

void CardRowsLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int CardRowsLayout::arrange(const QRect &rect, bool place) const
{
    // At least one per row, since a step of zero would keep the loop below from ending.
    const int perRow = std::max(1, m_perRow(rect.width()));
    if (place)
        m_laidOutPerRow = perRow;
    // With width 1050, gap 16 and three per row, this is (1050 - 32) / 3 = 339, and the columns
    // start at 0, 355 and 710.
    const int cardWidth = std::max(0, (rect.width() - m_gap * (perRow - 1)) / perRow);
    int top = rect.y();
    for (size_t rowStart = 0; rowStart < m_items.size(); rowStart += size_t(perRow)) {
        const size_t rowEnd = std::min(m_items.size(), rowStart + size_t(perRow));
        int rowHeight = 0;
        for (size_t at = rowStart; at < rowEnd; ++at) {
            const QLayoutItem *item = m_items[at];
            rowHeight = std::max(rowHeight, item->hasHeightForWidth() ? item->heightForWidth(cardWidth) : item->sizeHint().height());
        }
        if (place) {
            for (size_t at = rowStart; at < rowEnd; ++at) {
                const int column = int(at - rowStart);
                m_items[at]->setGeometry(QRect(rect.x() + column * (cardWidth + m_gap), top, cardWidth, rowHeight));
            }
        }
        // The gap goes between rows only, so the last row adds none and an empty layout has height
        // 0.
        top += rowHeight + (rowEnd < m_items.size() ? m_gap : 0);
    }
    return top - rect.y();
}

} // namespace brevanta
