/*
 * A layout that flows its items into lines. Measuring and placing share arrange(), so the height
 * promised by heightForWidth() matches what setGeometry() uses at the same width. The layout owns
 * its items until takeAt() hands one to the caller.
 */
#include "app/design/kit/wrapping_row.h"

#include <QWidget>

#include <algorithm>

namespace brevanta {

WrappingRow::WrappingRow(int gap, QWidget *parent)
    : QLayout(parent)
    , m_gap(gap)
{
    setContentsMargins(0, 0, 0, 0);
}

WrappingRow::~WrappingRow()
{
    for (QLayoutItem *item : m_items)
        delete item;
}

void WrappingRow::addItem(QLayoutItem *item)
{
    m_items.push_back(item);
}

QLayoutItem *WrappingRow::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items[std::size_t(index)] : nullptr;
}

QLayoutItem *WrappingRow::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = m_items[std::size_t(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

int WrappingRow::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrappingRow::sizeHint() const
{
    return minimumSize();
}

// The widest and tallest minimum among the items, enough for one item per line; heightForWidth()
// tells the real height.
QSize WrappingRow::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

void WrappingRow::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRow::arrange(const QRect &rect, bool apply) const
{
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        // An item wider than the row is cut to the row's width.
        const QSize hint = item->sizeHint().boundedTo(QSize(rect.width(), QWIDGETSIZE_MAX));
        // The first item of a line never wraps, which would leave an empty line. QRect::right() is
        // one less than the true edge, hence the + 1. In width 100 with gap 8, items 40, 40 and 30
        // wide and 20 high put the third at y 28, for a height of 48.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + m_gap;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
}

} // namespace brevanta
