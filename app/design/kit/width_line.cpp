#include "app/design/kit/width_line.h"

#include <algorithm>

namespace brevanta {

int WidthLine::held(int width)
{
    if (width >= m_line)
        m_reached = true;
    else if (width < m_line - slack)
        m_reached = false;
    return m_reached ? std::max(width, m_line) : width;
}

} // namespace brevanta
