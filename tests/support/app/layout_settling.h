#pragma once

#include <QFont>
#include <QSize>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

class QScrollArea;
class QWidget;

namespace brevanta::test {

// The studio's font, CourseSans, at `pixels`: its advances are fractional, so a measure and a
// layout that round them apart disagree at some widths, as they do on the person's screen.
QFont studioFont(int pixels = 13);

// Resizes the top-level `window` to `size` and runs the events that posts until a pass of them
// resizes and lays out nothing in it; false when it still does after many passes. A widget that
// answers its own resize at once, through its layout, overflows the stack here instead and ends
// the test program.
[[nodiscard]] bool settlesAt(QWidget &window, QSize size);

// Every `fineStep`th width from `from` to `fine`, then every `coarseStep`th up to `to`.
std::vector<int> widthsUpTo(int from, int fine, int to, int coarseStep = 7, int fineStep = 1);

// The heights of `area` (a widget-resizable scroll area, top-level) at its width `width` around
// those at which a vertical scroll bar comes or goes: its content just fits its viewport with the
// bar, or without it.
std::vector<int> scrollBarThresholds(const QScrollArea &area, int width);

// Resizes `window` to each width of `widths` at each height `heightsAt` gives for it; a failure
// names the first size at which it does not settle.
testing::AssertionResult settlesAtEach(QWidget &window, const std::vector<int> &widths,
                                       const std::function<std::vector<int>(int width)> &heightsAt);

// Resizes `window` through `widths`, each at 600 pixels high and at the heights at which the
// scroll bar of `inner`, a widget-resizable scroll area inside it, comes or goes.
testing::AssertionResult settlesWhereAnInnerScrollBarComesAndGoes(QWidget &window, const QScrollArea &inner,
                                                                  const std::vector<int> &widths);

// The same for a screen in its own scroll areas (those that scroll down and take half the window's
// height or more): from the narrowest width the window allows to 2,560 pixels, every 14th, and every
// pixel across a step over which a content grows taller as it widens (where its layout changes its
// form and its scroll bar could turn the change back); at each width 600 pixels high and at the
// heights at which each area's scroll bar comes or goes (its content's height there, and one pixel
// either side); then at a portrait 1080x1920 and 2160x3840.
testing::AssertionResult settlesAsAScreen(QWidget &window);

} // namespace brevanta::test
