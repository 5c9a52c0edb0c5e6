#pragma once

class QWidget;

namespace brevanta {

// A line across the widths at which a layout changes its form. Once the width has crossed it, the
// width the layout decides from stays on that side while the real one is back from it by no more
// than the slack it is given: the width a scroll bar takes, which a form that makes its content
// taller brings, narrowing the content, and that must not turn the choice back.
class WidthLine
{
public:
    explicit WidthLine(int line)
        : m_line(line)
    {
    }

    // The width to decide from at `width`: `width` itself, or moved to the line's side it holds.
    int held(int width, int slack);

    // The width the shown vertical scroll bar of the scroll area around `content` takes from it;
    // none while the bar is hidden or `content` scrolls in no area.
    static int scrollBarTaken(const QWidget &content);

private:
    int m_line;
    bool m_reached = false;
};

} // namespace brevanta
