/*
 * Steadies a layout's choice of form near a width limit by remembering whether the limit was
 * reached.
 */
#include "app/design/kit/width_line.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace brevanta {

int WidthLine::held(int width, int slack)
{
    if (width >= m_line)
        m_reached = true;
    else if (width < m_line - slack)
        m_reached = false;
    return m_reached ? std::max(width, m_line) : width;
}

int WidthLine::scrollBarTaken(const QWidget &content)
{
    for (const QWidget *outer = content.parentWidget(); outer; outer = outer->parentWidget()) {
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(outer)) {
            const QScrollBar *bar = area->verticalScrollBar();
            return bar->isVisibleTo(area) ? bar->sizeHint().width() : 0;
        }
    }
    return 0;
}

} // namespace brevanta
