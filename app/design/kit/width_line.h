#pragma once

namespace brevanta {

// A line across the widths at which a layout changes its form. Once the width has crossed it, the
// width the layout decides from stays on that side until the real one moves `slack` pixels back,
// more than a scroll bar takes: a form that makes its content taller brings a scroll bar, which
// narrows the content, and that must not turn the choice back.
class WidthLine
{
public:
    explicit WidthLine(int line)
        : m_line(line)
    {
    }

    // The width to decide from at `width`: `width` itself, or moved to the line's side it holds.
    int held(int width);

    static constexpr int slack = 32;

private:
    int m_line;
    bool m_reached = false;
};

} // namespace brevanta
